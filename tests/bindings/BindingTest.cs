// The C# binding against the native library and the simulated board (the
// simulator's default system: one BRIZEL 9056), which the test drives through
// its control API. BRIZEL_HEADER_DUMP names the program that prints the
// header's constants and status names. Exits with 0 when every check held.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using Brizel;

static class BindingTest
{
    [DllImport("plxsim", CallingConvention = CallingConvention.Cdecl)]
    static extern uint plxsim_board_reg(int dev, uint offset);
    [DllImport("plxsim", CallingConvention = CallingConvention.Cdecl)]
    static extern void plxsim_channel_event(int dev, uint channels);

    const int PollLimitMs = 60000;
    static int failures;

    static void Check(bool ok, string what)
    {
        if (ok)
            return;
        failures++;
        Console.WriteLine("FAIL: " + what);
    }

    static void Equal<T>(T expected, T actual, string what)
    {
        Check(EqualityComparer<T>.Default.Equals(expected, actual),
              what + ": expected " + expected + ", got " + actual);
    }

    static string BindingName(string headerName)
    {
        return headerName.StartsWith("BRIZEL_QOR_") ? headerName.Substring(11) : headerName.Substring(7);
    }

    static void HeaderAgreement()
    {
        var run = new ProcessStartInfo(Environment.GetEnvironmentVariable("BRIZEL_HEADER_DUMP")) {
            UseShellExecute = false, RedirectStandardOutput = true };
        string[] lines;
        using (Process p = Process.Start(run)) {
            lines = p.StandardOutput.ReadToEnd().Split(new[] { '\n' }, StringSplitOptions.RemoveEmptyEntries);
            p.WaitForExit();
            Equal(0, p.ExitCode, "header_dump's exit code");
        }
        var fields = new Dictionary<string, object>();
        foreach (FieldInfo f in typeof(BrizelQor).GetFields(BindingFlags.Public | BindingFlags.Static))
            if (f.IsLiteral)
                fields[f.Name] = f.GetRawConstantValue();
        int constants = 0, statuses = 0;
        foreach (string line in lines) {
            string[] part = line.Split(new[] { ' ' }, 3);
            if (part[0] == "status") {
                statuses++;
                int status = int.Parse(part[1]);
                Equal(part[2], BrizelQor.StatusName(status), "StatusName(" + status + ")");
                continue;
            }
            constants++;
            string name = BindingName(part[1]);
            object value;
            if (!fields.TryGetValue(name, out value)) {
                Check(false, "the binding lacks " + part[1]);
            } else if (part[0] == "string") {
                Equal(part[2], (string)value, name);
            } else {
                Equal(long.Parse(part[2]), Convert.ToInt64(value), name);
                int code = Convert.ToInt32(value);
                if (name.StartsWith("IOCTL_") && (code & 0xFF) == BrizelQor.IOCTL_TYPE) {
                    uint dir = (uint)code & (BrizelQor.IOCTL_IN | BrizelQor.IOCTL_OUT);
                    Equal(code, BrizelQor.IoctlCode(BrizelQor.IoctlNumber(code), BrizelQor.IoctlSize(code), dir),
                          "IoctlCode rebuilding " + name);
                }
                if (name.StartsWith("REG_") || name.StartsWith("CFG_")) {
                    uint d = (uint)code;
                    Equal(d, BrizelQor.RegDef(BrizelQor.RegDefSpace(d), BrizelQor.RegDefSize(d),
                                              BrizelQor.RegDefOffset(d)), "RegDef rebuilding " + name);
                }
            }
        }
        Check(constants > 70 && statuses > 1200, "the dump has " + constants + " constants, " + statuses + " statuses");
        Equal(12, Marshal.SizeOf(typeof(RegReq)), "size of RegReq");
        Equal(28, Marshal.SizeOf(typeof(WaitReq)), "size of WaitReq");
    }

    static void Fails(string what, int status, Action call)
    {
        try {
            call();
            Check(false, what + ": no exception");
        } catch (BrizelException e) {
            Equal(status, e.Status, what + ": status");
            Equal(BrizelQor.StatusName(status), e.Name, what + ": name");
            Check(e.Message.Contains("(" + e.Name + ")"), what + ": message " + e.Message);
        }
    }

    static void InfoAndFailures(int board)
    {
        Equal("version: " + BrizelQor.VERSION_STRING + "\n32-bit support: Yes (Native)\nboards: 1\nmodels: BRIZEL",
              BrizelQor.Info(), "information text");
        Equal("version", BrizelQor.Read(BrizelQor.INFO_HANDLE, 8), "information text in 8 bytes");
        Equal(0xCF07, board, "handle of board 0");

        Fails("open of an empty slot", BrizelQor.E_NODEV, () => BrizelQor.Open(5));
        Fails("open_ref 0", BrizelQor.E_FAULT, () => BrizelQor.Open(0, 0, 0));
        Fails("open of a board open without sharing", BrizelQor.E_BUSY, () => BrizelQor.Open(0));
        Fails("close of a bad handle", BrizelQor.E_INVAL, () => BrizelQor.Close(board + 1));
        Fails("read of a board", BrizelQor.E_NOT_SUPPORTED, () => BrizelQor.Read(board));
        Fails("IOCTL on the information device", BrizelQor.E_NOT_SUPPORTED,
              () => BrizelQor.Setting(BrizelQor.INFO_HANDLE, BrizelQor.IOCTL_QUERY, 0));
        Fails("time in ms out of range", BrizelQor.E_INVAL,
              () => BrizelQor.Setting(board, BrizelQor.IOCTL_TIME_MS, 2001));
        Fails("write of configuration space", BrizelQor.E_INVAL,
              () => BrizelQor.RegWrite(board, BrizelQor.CFG_VENDOR_ID, 0));
        Fails("wait without an event", BrizelQor.E_INVAL, () => BrizelQor.Wait(board, 0, 0, 0));
    }

    static void RegistersAndSettings(int board)
    {
        BrizelQor.RegWrite(board, BrizelQor.REG_14, 0x123456);
        Equal(0x123456u, BrizelQor.RegRead(board, BrizelQor.REG_14), "register 0x14 read back");
        Equal(0x123456u, plxsim_board_reg(0, 0x14), "register 0x14 on the board");
        BrizelQor.RegWrite(board, BrizelQor.REG_0C, 0xABCD);
        BrizelQor.RegModify(board, BrizelQor.REG_0C, 0x00F0, 0x00FF);
        Equal(0xABF0u, plxsim_board_reg(0, 0x0C) & 0xFFFF, "register 0x0C modified");
        Equal(0x10B5u, BrizelQor.RegRead(board, BrizelQor.CFG_VENDOR_ID), "vendor ID");
        Equal(0x9056u, BrizelQor.RegRead(board, BrizelQor.CFG_DEVICE_ID), "device ID");

        // request, value set, board register, its value afterwards
        var settings = new[] {
            new { Request = BrizelQor.IOCTL_TIME_US, Value = 300, Reg = 0x18u, RegValue = 999u },
            new { Request = BrizelQor.IOCTL_TIME_MS, Value = 1, Reg = 0x18u, RegValue = 3332u },
            new { Request = BrizelQor.IOCTL_REG_1C, Value = 0x5A, Reg = 0x1Cu, RegValue = 0x5Au },
            new { Request = BrizelQor.IOCTL_EVENT_ENABLE, Value = 0x1000001, Reg = 0x10u, RegValue = 0x1u },
        };
        foreach (var s in settings) {
            string what = "setting 0x" + s.Request.ToString("X8");
            Equal(s.Value, BrizelQor.Setting(board, s.Request, s.Value), what + " set");
            Equal(s.Value, BrizelQor.Setting(board, s.Request), what + " read back");
            Equal(s.RegValue, plxsim_board_reg(0, s.Reg), what + " on the board");
        }
        Equal(BrizelQor.BOARD_TYPE, BrizelQor.Setting(board, BrizelQor.IOCTL_QUERY, BrizelQor.QUERY_BOARD_TYPE),
              "board type");
        BrizelQor.Ioctl(board, BrizelQor.IOCTL_INITIALIZE);
        Equal(0u, plxsim_board_reg(0, 0x18), "time count after initialize");
    }

    // Starts a wait on another thread and returns once the library shows it pending.
    static Thread StartWait(int board, uint boardMask, uint timeoutMs, Action<WaitReq> done)
    {
        var t = new Thread(() => {
            try {
                done(BrizelQor.Wait(board, 0, boardMask, timeoutMs));
            } catch (BrizelException e) {
                Check(false, "wait: " + e.Message);
            }
        });
        t.IsBackground = true; // a hung wait must not hold the process
        t.Start();
        var clock = Stopwatch.StartNew();
        while (BrizelQor.WaitStatus(board, 0, boardMask) == 0) {
            if (clock.ElapsedMilliseconds > PollLimitMs || !t.IsAlive) {
                Check(false, "the wait never became pending");
                break;
            }
            Thread.Sleep(5);
        }
        return t;
    }

    static void Waits(int board)
    {
        BrizelQor.Setting(board, BrizelQor.IOCTL_EVENT_ENABLE,
                          (int)(BrizelQor.WaitBoardChannel(0) | BrizelQor.WaitBoardChannel(2)));
        WaitReq ended = new WaitReq();
        Thread t = StartWait(board, 0x5, BrizelQor.WAIT_TIMEOUT_MAX, r => ended = r);
        plxsim_channel_event(0, 0x1);
        Check(t.Join(PollLimitMs), "the event ended the wait");
        Equal(BrizelQor.WAIT_DONE, ended.flags, "wait ended by an event: flags");
        Equal(0x1u, ended.board_mask, "wait ended by an event: board events");
        Equal(0u, ended.main_mask, "wait ended by an event: main events");

        WaitReq cancelled = new WaitReq();
        t = StartWait(board, BrizelQor.WAIT_BOARD_CONTROL, 0, r => cancelled = r);
        Equal(1u, BrizelQor.WaitCancel(board, 0, BrizelQor.WAIT_BOARD_ALL), "waits cancelled");
        Check(t.Join(PollLimitMs), "the cancel ended the wait");
        Equal(BrizelQor.WAIT_CANCELLED, cancelled.flags, "cancelled wait: flags");
        Equal(BrizelQor.WAIT_BOARD_CONTROL, cancelled.board_mask, "cancelled wait: board events");

        WaitReq quiet = BrizelQor.Wait(board, 0, BrizelQor.WaitBoardChannel(1), 50);
        Equal(BrizelQor.WAIT_TIMEOUT, quiet.flags, "wait on a quiet channel: flags");
        // A timed-out wait returns its masks as 0: the block was copied back.
        Equal(0u, quiet.board_mask, "wait on a quiet channel: board events");
    }

    const ushort I386 = 0x014C, Amd64 = 0x8664, Arm64 = 0xAA64;

    // The start of a PE file: the DOS header ("MZ", e_lfanew at 0x3C), then at e_lfanew the
    // NT signature and the machine field.
    static byte[] PeImage(ushort machine, int ntOffset = 0x80)
    {
        var image = new byte[ntOffset + 24];
        Encoding.ASCII.GetBytes("MZ").CopyTo(image, 0);
        BitConverter.GetBytes((uint)ntOffset).CopyTo(image, 0x3C);
        Encoding.ASCII.GetBytes("PE\0\0").CopyTo(image, ntOffset);
        BitConverter.GetBytes(machine).CopyTo(image, ntOffset + 4);
        return image;
    }

    // A copy of image cut or padded to length, with bytes written at offset at.
    static byte[] Edited(byte[] image, int length, int at = 0, params byte[] bytes)
    {
        var edited = new byte[length];
        Array.Copy(image, edited, Math.Min(length, image.Length));
        bytes.CopyTo(edited, at);
        return edited;
    }

    static string WriteDll(string dir, byte[] image)
    {
        Directory.CreateDirectory(dir);
        string path = Path.Combine(dir, "brizel_qor.dll");
        File.WriteAllBytes(path, image);
        return path;
    }

    static string DirOf(string path) { return Path.GetDirectoryName(path); }

    // The check a failed load on Windows goes through, on files of the machines it tells apart.
    static void Bitness(string work)
    {
        byte[] ff = { 0xFF, 0xFF, 0xFF, 0xFF };
        byte[] i386 = PeImage(I386);
        var images = new[] {
            new { What = "i386", Image = i386, Bits = 32 },
            new { What = "x86-64", Image = PeImage(Amd64), Bits = 64 },
            new { What = "NT headers right after DOS's", Image = PeImage(Amd64, 0x40), Bits = 64 },
            new { What = "arm64", Image = PeImage(Arm64), Bits = 0 },
            new { What = "e_lfanew past the end", Image = Edited(i386, 0x40), Bits = 0 },
            new { What = "e_lfanew 0xFFFFFFFF", Image = Edited(i386, 0x86, 0x3C, ff), Bits = 0 },
            new { What = "machine cut short", Image = Edited(i386, 0x85), Bits = 0 },
            new { What = "DOS header cut short", Image = Edited(i386, 0x3E), Bits = 0 },
            new { What = "no PE signature", Image = Edited(i386, 0x98, 0x80, 0), Bits = 0 },
            new { What = "empty", Image = new byte[0], Bits = 0 },
        };
        foreach (var i in images)
            Equal(i.Bits, BrizelQor.ImageBits(WriteDll(Path.Combine(work, "image"), i.Image)),
                  "ImageBits of " + i.What);
        Equal(0, BrizelQor.ImageBits(Environment.GetEnvironmentVariable("BRIZEL_NATIVE_LIBRARY")),
              "ImageBits of the native library");
        Equal(0, BrizelQor.ImageBits(work), "ImageBits of a directory");
        Equal(0, BrizelQor.ImageBits(Path.Combine(work, "missing.dll")), "ImageBits of no file");

        string dll32 = WriteDll(Path.Combine(work, "dll32"), PeImage(I386));
        string dll64 = WriteDll(Path.Combine(work, "dll64"), PeImage(Amd64));
        string dllArm = WriteDll(Path.Combine(work, "dllarm"), PeImage(Arm64));
        const string Wrong = "{0} is the {1}-bit DLL; this {2}-bit process needs the {2}-bit one"
            + " (brizel_qor-{3}-win{2}.zip), or build the program for {4}";
        string v = BrizelQor.VERSION_STRING;
        var problems = new[] {
            new { Path = dll32, ProcessBits = 64,
                  Problem = string.Format(Wrong, dll32, 32, 64, v, "x86") },
            new { Path = dll64, ProcessBits = 32,
                  Problem = string.Format(Wrong, dll64, 64, 32, v, "x64") },
            new { Path = dll64, ProcessBits = 64, Problem = (string)null },
            new { Path = dll32, ProcessBits = 32, Problem = (string)null },
            new { Path = dllArm, ProcessBits = 64, Problem = (string)null },
        };
        foreach (var p in problems)
            Equal(p.Problem, BrizelQor.BitnessProblem(p.Path, p.ProcessBits),
                  "BitnessProblem of " + p.Path + " in a " + p.ProcessBits + "-bit process");

        // The report names the first DLL of the search when it is of the other bitness; when it
        // is not, the fault lies elsewhere and the report keeps the loader's message.
        var failure = new BadImageFormatException("The loader's message.");
        string none = Path.Combine(work, "none");
        Directory.CreateDirectory(none);
        string[] unusable = { null, "", "bad\0dir", none };
        const string Elsewhere = "The loader's message. This {0}-bit process needs the {0}-bit"
            + " brizel_qor.dll (brizel_qor-{1}-win{0}.zip) with the PLX API library of the same"
            + " bitness beside it.";
        var reports = new[] {
            new { What = "32-bit DLL first", ProcessBits = 64,
                  Dirs = new[] { DirOf(dll32), DirOf(dll64) }, Report = problems[0].Problem },
            new { What = "64-bit DLL first", ProcessBits = 32,
                  Dirs = new[] { DirOf(dll64), DirOf(dll32) }, Report = problems[1].Problem },
            new { What = "DLL of the process's bitness first", ProcessBits = 64,
                  Dirs = new[] { DirOf(dll64), DirOf(dll32) },
                  Report = string.Format(Elsewhere, 64, v) },
            new { What = "no DLL", ProcessBits = 32,
                  Dirs = new string[0], Report = string.Format(Elsewhere, 32, v) },
        };
        foreach (var r in reports) {
            var dirs = new List<string>(unusable);
            dirs.AddRange(r.Dirs);
            BadImageFormatException e = BrizelQor.WrongBitness(failure, dirs, r.ProcessBits);
            Equal(r.Report, e.Message, "report of a failed load, " + r.What);
            Check(e.InnerException == failure, "report of a failed load, " + r.What + ", cause");
        }
    }

    static int Main()
    {
        HeaderAgreement();
        string work = Path.Combine(Environment.CurrentDirectory, "bitness");
        if (Directory.Exists(work))
            Directory.Delete(work, true);
        Bitness(work);
        try {
            BrizelQor.Init();
            int board = BrizelQor.Open(0);
            try {
                InfoAndFailures(board);
                RegistersAndSettings(board);
                Waits(board);
            } finally {
                BrizelQor.Close(board);
            }
        } catch (BrizelException e) {
            Check(false, e.Message);
        }
        Console.WriteLine(failures == 0 ? "C# binding: all checks held" : failures + " checks failed");
        return failures == 0 ? 0 : 1;
    }
}
