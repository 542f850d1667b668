// The C# binding against the native library and the simulated board (the
// simulator's default system: one BRIZEL 9056), which the test drives through
// its control API. BRIZEL_HEADER_DUMP names the program that prints the
// header's constants and status names. Exits with 0 when every check held.
// Run with the argument "load", it only loads the library and prints how that
// ended: the test runs itself so in environments that lack the library.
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
    [DllImport("plxsim", CallingConvention = CallingConvention.Cdecl)]
    static extern int plxsim_board_write_count(int dev, int clear);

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
        return headerName.StartsWith("BRIZEL_QOR_") ? headerName.Substring(11)
                                                    : headerName.Substring(7);
    }

    // The registers of the header's map, by the binding's names: REG_* and CFG_*.
    static readonly List<KeyValuePair<string, uint>> mapRegisters =
        new List<KeyValuePair<string, uint>>();

    static void HeaderAgreement()
    {
        var run = new ProcessStartInfo(Environment.GetEnvironmentVariable("BRIZEL_HEADER_DUMP")) {
            UseShellExecute = false, RedirectStandardOutput = true };
        string[] lines;
        using (Process p = Process.Start(run)) {
            lines = p.StandardOutput.ReadToEnd().Split(new[] { '\n' },
                                                       StringSplitOptions.RemoveEmptyEntries);
            p.WaitForExit();
            Equal(0, p.ExitCode, "header_dump's exit code");
        }
        var fields = new Dictionary<string, object>();
        var flags = BindingFlags.Public | BindingFlags.Static;
        foreach (FieldInfo f in typeof(BrizelQor).GetFields(flags))
            if (f.IsLiteral)
                fields[f.Name] = f.GetRawConstantValue();
        int constants = 0, statuses = 0;
        foreach (string line in lines) {
            string[] part = line.Split(new[] { ' ' }, 3);
            if (part[0] == "status") {
                statuses++;
                int status = int.Parse(part[1]);
                Equal(part[2], BrizelQor.StatusName(status), "StatusName(" + status + ")");
                if (status < 0)
                    Equal(ExceptionOfName(part[2]),
                          BrizelException.FromStatus("f", null, status).GetType(),
                          "exception of status " + status);
                continue;
            }
            constants++;
            string name = BindingName(part[1]);
            if (name.StartsWith("REG_") || name.StartsWith("CFG_"))
                mapRegisters.Add(new KeyValuePair<string, uint>(name, uint.Parse(part[2])));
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
                    Equal(code, BrizelQor.IoctlCode(BrizelQor.IoctlNumber(code),
                                                    BrizelQor.IoctlSize(code), dir),
                          "IoctlCode rebuilding " + name);
                }
                if (name.StartsWith("REG_") || name.StartsWith("CFG_")) {
                    uint d = (uint)code;
                    Equal(d, BrizelQor.RegDef(BrizelQor.RegDefSpace(d), BrizelQor.RegDefSize(d),
                                              BrizelQor.RegDefOffset(d)),
                          "RegDef rebuilding " + name);
                }
            }
        }
        Check(constants > 70 && statuses > 1200,
              "the dump has " + constants + " constants, " + statuses + " statuses");
        Equal(12, Marshal.SizeOf(typeof(RegReq)), "size of RegReq");
        Equal(28, Marshal.SizeOf(typeof(WaitReq)), "size of WaitReq");
    }

    // The exception a call throws: its class, its status and its whole message.
    static void Fails(string what, Type type, int status, string message, Action call)
    {
        try {
            call();
            Check(false, what + ": no exception");
        } catch (BrizelException e) {
            Equal(type, e.GetType(), what + ": class");
            Equal(status, e.Status, what + ": status");
            Equal(BrizelQor.StatusName(status), e.Name, what + ": name");
            Equal(message, e.Message, what + ": message");
        }
    }

    // The first open before Init is the mistake of a first program; a Board runs Init itself,
    // as Python's Board does, and the opens after it find the board.
    static void BeforeInit()
    {
        const string Message = "brizel_qor_open: -19 (ENODEV); BrizelQor.Init() has not run in"
            + " this process; call it once before opening";
        Fails("open before init", typeof(BrizelNoDeviceException), BrizelQor.E_NODEV, Message,
              () => BrizelQor.Open(0));
        using (var b = new Board(0))
            Equal(0xCF07, b.Handle, "handle of a Board made before Init");
        BrizelQor.Close(BrizelQor.Open(0));
    }

    static void InfoAndFailures(int board)
    {
        Equal("version: " + BrizelQor.VERSION_STRING
              + "\n32-bit support: Yes (Native)\nboards: 1\nmodels: BRIZEL",
              BrizelQor.Info(), "information text");
        Equal("version", BrizelQor.Read(BrizelQor.INFO_HANDLE, 8), "information text in 8 bytes");
        Equal(0xCF07, board, "handle of board 0");

        string waitRule = "a wait takes main_mask within 0x7F, board_mask within 0x1FFFFFF, one"
            + " event at least, timeout_ms 0 to 3600000, and 0 in the other fields";
        var failures = new[] {
            new { What = "open of an empty slot", Type = typeof(BrizelNoDeviceException),
                  Status = BrizelQor.E_NODEV, Call = (Action)(() => BrizelQor.Open(5)),
                  Message = "brizel_qor_open: -19 (ENODEV); no board at index 5"
                      + " (BrizelQor.Info() lists the boards)" },
            new { What = "open of index 32", Type = typeof(BrizelNoDeviceException),
                  Status = BrizelQor.E_NODEV, Call = (Action)(() => BrizelQor.Open(32)),
                  Message = "brizel_qor_open: -19 (ENODEV); no board at index 32"
                      + " (BrizelQor.Info() lists the boards)" },
            new { What = "open of index -2", Type = typeof(BrizelInvalidArgumentException),
                  Status = BrizelQor.E_INVAL, Call = (Action)(() => BrizelQor.Open(-2)),
                  Message = "brizel_qor_open: -22 (EINVAL); index is -1 (INFO_INDEX) or a board"
                      + " index 0 to 31" },
            new { What = "open_ref 0", Type = typeof(BrizelBadAddressException),
                  Status = BrizelQor.E_FAULT, Call = (Action)(() => BrizelQor.Open(0, 0, 0)),
                  Message = "brizel_qor_open: -14 (EFAULT); open_ref must not be 0" },
            new { What = "open of a board open without sharing", Type = typeof(BrizelBusyException),
                  Status = BrizelQor.E_BUSY, Call = (Action)(() => BrizelQor.Open(0)),
                  Message = "brizel_qor_open: -16 (EBUSY); board 0 is open; both opens must"
                      + " share it" },
            new { What = "close of a bad handle", Type = typeof(BrizelInvalidArgumentException),
                  Status = BrizelQor.E_INVAL, Call = (Action)(() => BrizelQor.Close(board + 1)),
                  Message = "brizel_qor_close: -22 (EINVAL)" },
            new { What = "read of a board", Type = typeof(BrizelNotSupportedException),
                  Status = BrizelQor.E_NOT_SUPPORTED, Call = (Action)(() => BrizelQor.Read(board)),
                  Message = "brizel_qor_read: -1 (NOT_SUPPORTED)" },
            new { What = "IOCTL on the information device",
                  Type = typeof(BrizelNotSupportedException), Status = BrizelQor.E_NOT_SUPPORTED,
                  Call = (Action)(() => BrizelQor.Setting(BrizelQor.INFO_HANDLE,
                                                          BrizelQor.IOCTL_QUERY, 0)),
                  Message = "brizel_qor_ioctl(IOCTL_QUERY): -1 (NOT_SUPPORTED)" },
            new { What = "time in ms out of range", Type = typeof(BrizelInvalidArgumentException),
                  Status = BrizelQor.E_INVAL,
                  Call = (Action)(() => BrizelQor.Setting(board, BrizelQor.IOCTL_TIME_MS, 2001)),
                  Message = "brizel_qor_ioctl(IOCTL_TIME_MS): -22 (EINVAL); IOCTL_TIME_MS takes"
                      + " GET (-1) or 0 to 2000" },
            new { What = "event enables out of range",
                  Type = typeof(BrizelInvalidArgumentException), Status = BrizelQor.E_INVAL,
                  Call = (Action)(() => BrizelQor.Setting(board, BrizelQor.IOCTL_EVENT_ENABLE,
                                                          0x2000000)),
                  Message = "brizel_qor_ioctl(IOCTL_EVENT_ENABLE): -22 (EINVAL); IOCTL_EVENT_ENABLE"
                      + " takes GET (-1) or 0 to 0x1FFFFFF" },
            new { What = "mode bit 2", Type = typeof(BrizelInvalidArgumentException),
                  Status = BrizelQor.E_INVAL,
                  Call = (Action)(() => BrizelQor.Setting(board, BrizelQor.IOCTL_CONTROL_BIT7, 2)),
                  Message = "brizel_qor_ioctl(IOCTL_CONTROL_BIT7): -22 (EINVAL); IOCTL_CONTROL_BIT7"
                      + " takes GET (-1) or 0 or 1" },
            new { What = "write of configuration space",
                  Type = typeof(BrizelInvalidArgumentException), Status = BrizelQor.E_INVAL,
                  Call = (Action)(() => BrizelQor.RegWrite(board, BrizelQor.CFG_VENDOR_ID, 0)),
                  Message = "brizel_qor_ioctl(IOCTL_REG_WRITE): -22 (EINVAL); CFG_VENDOR_ID:"
                      + " configuration space is read only" },
            new { What = "read of an unnamed register",
                  Type = typeof(BrizelInvalidArgumentException), Status = BrizelQor.E_INVAL,
                  Call = (Action)(() => BrizelQor.RegRead(board, BrizelQor.RegDef(2, 4, 0x2))),
                  Message = "brizel_qor_ioctl(IOCTL_REG_READ): -22 (EINVAL); reg_def 0x05A: a"
                      + " 4-byte register must lie at an offset that is a multiple of 4, and 0x02"
                      + " is not" },
            // No handle of a board: the -22 is the handle's, not the definition's.
            new { What = "read through no board's handle",
                  Type = typeof(BrizelInvalidArgumentException), Status = BrizelQor.E_INVAL,
                  Call = (Action)(() => BrizelQor.RegRead(board + 1, BrizelQor.REG_14)),
                  Message = "brizel_qor_ioctl(IOCTL_REG_READ): -22 (EINVAL); REG_14" },
            new { What = "wait without an event", Type = typeof(BrizelInvalidArgumentException),
                  Status = BrizelQor.E_INVAL, Call = (Action)(() => BrizelQor.Wait(board, 0, 0, 0)),
                  Message = "brizel_qor_ioctl(IOCTL_WAIT_EVENT): -22 (EINVAL); " + waitRule },
            new { What = "an IOCTL code of no request",
                  Type = typeof(BrizelInvalidArgumentException), Status = BrizelQor.E_INVAL,
                  Call = (Action)(() => BrizelQor.Ioctl(board, 0x00001267)),
                  Message = "brizel_qor_ioctl(request 0x00001267): -22 (EINVAL)" },
        };
        foreach (var f in failures)
            Fails(f.What, f.Type, f.Status, f.Message, f.Call);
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
            new { Request = BrizelQor.IOCTL_EVENT_ENABLE, Value = 0x1000001, Reg = 0x10u,
                  RegValue = 0x1u },
        };
        foreach (var s in settings) {
            string what = "setting 0x" + s.Request.ToString("X8");
            Equal(s.Value, BrizelQor.Setting(board, s.Request, s.Value), what + " set");
            Equal(s.Value, BrizelQor.Setting(board, s.Request), what + " read back");
            Equal(s.RegValue, plxsim_board_reg(0, s.Reg), what + " on the board");
        }
        Equal(BrizelQor.BOARD_TYPE,
              BrizelQor.Setting(board, BrizelQor.IOCTL_QUERY, BrizelQor.QUERY_BOARD_TYPE),
              "board type");
        BrizelQor.Ioctl(board, BrizelQor.IOCTL_INITIALIZE);
        Equal(0u, plxsim_board_reg(0, 0x18), "time count after initialize");
    }

    // Starts a wait on another thread and returns once the library shows it pending.
    static Thread StartWait<T>(Func<T> wait, Action<T> done, Func<uint> pending)
    {
        var t = new Thread(() => {
            try {
                done(wait());
            } catch (BrizelException e) {
                Check(false, "wait: " + e.Message);
            }
        });
        t.IsBackground = true; // a hung wait must not hold the process
        t.Start();
        var clock = Stopwatch.StartNew();
        while (pending() == 0) {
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
        Thread t = StartWait(() => BrizelQor.Wait(board, 0, 0x5, BrizelQor.WAIT_TIMEOUT_MAX),
                             r => ended = r, () => BrizelQor.WaitStatus(board, 0, 0x5));
        plxsim_channel_event(0, 0x1);
        Check(t.Join(PollLimitMs), "the event ended the wait");
        Equal(BrizelQor.WAIT_DONE, ended.flags, "wait ended by an event: flags");
        Equal(0x1u, ended.board_mask, "wait ended by an event: board events");
        Equal(0u, ended.main_mask, "wait ended by an event: main events");

        WaitReq cancelled = new WaitReq();
        t = StartWait(() => BrizelQor.Wait(board, 0, BrizelQor.WAIT_BOARD_CONTROL, 0),
                      r => cancelled = r,
                      () => BrizelQor.WaitStatus(board, 0, BrizelQor.WAIT_BOARD_CONTROL));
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

    // The class of each errno-style status name; the PLX, Windows and other statuses have one
    // class each.
    static readonly Dictionary<string, Type> ErrnoExceptions = new Dictionary<string, Type> {
        { "NOT_SUPPORTED", typeof(BrizelNotSupportedException) },
        { "EIO", typeof(BrizelIOException) },
        { "ENOMEM", typeof(BrizelOutOfMemoryException) },
        { "EFAULT", typeof(BrizelBadAddressException) },
        { "EBUSY", typeof(BrizelBusyException) },
        { "ENODEV", typeof(BrizelNoDeviceException) },
        { "EINVAL", typeof(BrizelInvalidArgumentException) },
        { "ERANGE", typeof(BrizelResultOutOfRangeException) },
        { "EOPNOTSUPP", typeof(BrizelOperationNotSupportedException) },
        { "EOVERFLOW", typeof(BrizelOverflowException) },
        { "ETIMEDOUT", typeof(BrizelTimedOutException) },
    };

    static Type ExceptionOfName(string name)
    {
        Type type;
        if (ErrnoExceptions.TryGetValue(name, out type))
            return type;
        if (name.StartsWith("PLX_STATUS_"))
            return typeof(BrizelPlxException);
        if (name == "WINDOWS_ERROR")
            return typeof(BrizelWindowsCallException);
        return name == "UNKNOWN" ? typeof(BrizelUnknownStatusException) : null;
    }

    // Each status the library returns, with the edges of the PLX and Windows ranges, caught as
    // BrizelException; the header agreement checks every status from -1200 to 2 by its name.
    static void StatusExceptions()
    {
        var cases = new[] {
            new { Status = -1, Type = typeof(BrizelNotSupportedException) },
            new { Status = -5, Type = typeof(BrizelIOException) },
            new { Status = -12, Type = typeof(BrizelOutOfMemoryException) },
            new { Status = -14, Type = typeof(BrizelBadAddressException) },
            new { Status = -16, Type = typeof(BrizelBusyException) },
            new { Status = -19, Type = typeof(BrizelNoDeviceException) },
            new { Status = -22, Type = typeof(BrizelInvalidArgumentException) },
            new { Status = -34, Type = typeof(BrizelResultOutOfRangeException) },
            new { Status = -130, Type = typeof(BrizelOperationNotSupportedException) },
            new { Status = -132, Type = typeof(BrizelOverflowException) },
            new { Status = -138, Type = typeof(BrizelTimedOutException) },
            new { Status = -512, Type = typeof(BrizelPlxException) },
            new { Status = -539, Type = typeof(BrizelPlxException) },
            new { Status = -999, Type = typeof(BrizelWindowsCallException) },
            new { Status = -1002, Type = typeof(BrizelWindowsCallException) },
            new { Status = int.MinValue, Type = typeof(BrizelWindowsCallException) },
            new { Status = -2, Type = typeof(BrizelUnknownStatusException) },
            new { Status = -511, Type = typeof(BrizelUnknownStatusException) },
            new { Status = -540, Type = typeof(BrizelUnknownStatusException) },
            new { Status = -998, Type = typeof(BrizelUnknownStatusException) },
        };
        foreach (var c in cases) {
            string what = "exception of status " + c.Status;
            try {
                throw BrizelException.FromStatus("brizel_qor_ioctl", "IOCTL_TIME_MS", c.Status);
            } catch (BrizelException e) {
                Equal(c.Type, e.GetType(), what + ": class");
                Equal(c.Status, e.Status, what + ": status");
                Equal("brizel_qor_ioctl", e.Function, what + ": function");
                Equal("IOCTL_TIME_MS", e.Request, what + ": request");
                Equal("brizel_qor_ioctl(IOCTL_TIME_MS): " + c.Status + " ("
                      + BrizelQor.StatusName(c.Status) + ")", e.Message, what + ": message");
            }
        }
        Equal(525, new BrizelPlxException("f", null, -525, null).PlxStatus, "PLX status of -525");
        // ERROR_FILE_NOT_FOUND and the wait failure value, as docs/api.md gives them.
        var windows = new[] {
            new { Status = -1002, Error = 2u }, new { Status = -999, Error = 0xFFFFFFFFu } };
        foreach (var w in windows) {
            var e = (BrizelWindowsCallException)BrizelException.FromStatus("f", null, w.Status);
            Equal(w.Error, e.WindowsError, "Windows error of status " + w.Status);
        }
        var old = new BrizelException("brizel_qor_init", -19);
        Equal("brizel_qor_init: -19 (ENODEV)", old.Message,
              "message of the two-argument exception");
    }

    static T Throws<T>(string what, Action call) where T : Exception
    {
        try {
            call();
        } catch (T e) {
            return e;
        }
        Check(false, what + ": no " + typeof(T).Name);
        return null;
    }

    static string WriteFile(string dir, string name, byte[] bytes)
    {
        Directory.CreateDirectory(dir);
        string path = Path.Combine(dir, name);
        File.WriteAllBytes(path, bytes);
        return path;
    }

    // The start of an ELF file of this class (1: 32-bit, 2: 64-bit), nothing after it that a
    // loader could take.
    static byte[] ElfIdent(byte elfClass)
    {
        var ident = new byte[64];
        new byte[] { 0x7F, (byte)'E', (byte)'L', (byte)'F', elfClass, 1, 1 }.CopyTo(ident, 0);
        return ident;
    }

    // The reports of a library that did not load, for files the Windows loader would meet: the
    // Linux ones run for real in LoadFailures.
    static void NotFoundReports(string work)
    {
        byte[] elf32 = ElfIdent(1);
        var classes = new[] {
            new { What = "32-bit ELF", Image = elf32, Bits = 32 },
            new { What = "64-bit ELF", Image = ElfIdent(2), Bits = 64 },
            new { What = "ELF of class 3", Image = ElfIdent(3), Bits = 0 },
            new { What = "ELF cut before its class", Image = Edited(elf32, 4), Bits = 0 },
            new { What = "PE", Image = PeImage(I386), Bits = 0 },
            new { What = "empty", Image = new byte[0], Bits = 0 },
        };
        foreach (var c in classes)
            Equal(c.Bits,
                  BrizelQor.ElfBits(WriteFile(Path.Combine(work, "elf"), "lib.so", c.Image)),
                  "ElfBits of " + c.What);
        Equal(64, BrizelQor.ElfBits(Environment.GetEnvironmentVariable("BRIZEL_NATIVE_LIBRARY")),
              "ElfBits of the native library");

        string dll32 = WriteDll(Path.Combine(work, "nf32"), PeImage(I386));
        string dll64 = WriteDll(Path.Combine(work, "nf64"), PeImage(Amd64));
        string none = Path.Combine(work, "none");
        Directory.CreateDirectory(none);
        string v = BrizelQor.VERSION_STRING;
        var failure = new DllNotFoundException("The loader's message.");
        var reports = new[] {
            new { What = "no DLL", Dirs = new[] { none },
                  Report = "brizel_qor.dll not found: this 64-bit process looked for it beside the"
                      + " program, in the system directory, the current directory and on PATH. Add"
                      + " the directory that holds the 64-bit brizel_qor.dll (brizel_qor-" + v
                      + "-win64.zip) to PATH, or put it beside the program ("
                      + AppDomain.CurrentDomain.BaseDirectory + ")." },
            new { What = "32-bit DLL first", Dirs = new[] { none, DirOf(dll32), DirOf(dll64) },
                  Report = dll32 + " is the 32-bit library; this 64-bit process needs the 64-bit"
                      + " brizel_qor.dll (brizel_qor-" + v + "-win64.zip): add the directory that"
                      + " holds it to PATH." },
            new { What = "DLL of the process's bitness", Dirs = new[] { DirOf(dll64) },
                  Report = dll64 + " did not load (The loader's message.): this 64-bit process"
                      + " needs it with the PLX API library it imports (plxsim.dll, or the PLX"
                      + " kit's) beside it." },
        };
        foreach (var r in reports) {
            DllNotFoundException e =
                BrizelQor.NotFound(failure, BrizelQor.WindowsLoader, r.Dirs, 64);
            Equal(r.Report, e.Message, "report of a DLL not loaded, " + r.What);
            Check(e.InnerException == failure, "report of a DLL not loaded, " + r.What + ", cause");
        }
    }

    // The child's side: load the library and say how that ended.
    static int LoadOnly()
    {
        try {
            BrizelQor.Load();
            Console.Write("loaded");
        } catch (DllNotFoundException e) {
            Console.Write(e.GetType().Name + ": " + e.Message);
        }
        return 0;
    }

    static string LoadInChild(string workDir, string libraryPath)
    {
        string self = Assembly.GetExecutingAssembly().Location;
        var run = new ProcessStartInfo(Process.GetCurrentProcess().MainModule.FileName,
                                       "\"" + self + "\" load") {
            UseShellExecute = false, RedirectStandardOutput = true, WorkingDirectory = workDir };
        run.EnvironmentVariables.Remove("LD_LIBRARY_PATH");
        if (libraryPath != null)
            run.EnvironmentVariables["LD_LIBRARY_PATH"] = libraryPath;
        using (Process p = Process.Start(run)) {
            string output = p.StandardOutput.ReadToEnd();
            p.WaitForExit();
            Equal(0, p.ExitCode, "exit code of the load in " + (libraryPath ?? "no library path"));
            return output;
        }
    }

    // The test program in a child mono whose LD_LIBRARY_PATH lacks the library, holds one of
    // the other class first, or one that cannot load.
    static void LoadFailures(string work)
    {
        string empty = Path.Combine(work, "cwd");
        Directory.CreateDirectory(empty);
        string lib32 = WriteFile(Path.Combine(work, "lib32"), "libbrizel_qor.so", ElfIdent(1));
        string broken = WriteFile(Path.Combine(work, "broken"), "libbrizel_qor.so", ElfIdent(2));
        string native = DirOf(Environment.GetEnvironmentVariable("BRIZEL_NATIVE_LIBRARY"));
        int bits = 8 * IntPtr.Size;
        var loads = new[] {
            new { What = "no library path", Path = (string)null,
                  Fragments = new[] {
                      "DllNotFoundException: libbrizel_qor.so not found: this " + bits
                          + "-bit process",
                      "on LD_LIBRARY_PATH",
                      "Add the directory that holds the " + bits + "-bit libbrizel_qor.so to"
                          + " LD_LIBRARY_PATH, or put it beside the program" } },
            new { What = "a 32-bit library only", Path = DirOf(lib32),
                  Fragments = new[] {
                      "DllNotFoundException: " + lib32 + " is the 32-bit library; this " + bits
                          + "-bit process needs the " + bits + "-bit libbrizel_qor.so: add the"
                          + " directory that holds it to LD_LIBRARY_PATH." } },
            // The loader passes over a library of the other class, so the path's order is free.
            new { What = "a 32-bit library first", Path = DirOf(lib32) + ":" + native,
                  Fragments = new[] { "loaded" } },
            new { What = "a library that cannot load", Path = DirOf(broken),
                  // The reason is the loader's, which begins with the file's path.
                  Fragments = new[] {
                      "DllNotFoundException: " + broken + " did not load (" + broken + ": ",
                      "needs it with the PLX API library it links (libplxsim.so" } },
            new { What = "the library", Path = native, Fragments = new[] { "loaded" } },
        };
        foreach (var l in loads) {
            string output = LoadInChild(empty, l.Path);
            foreach (string fragment in l.Fragments)
                Check(output.Contains(fragment),
                      "load with " + l.What + ": \"" + fragment + "\" missing from: " + output);
        }
    }

    static uint[] BoardRegisters()
    {
        var regs = new uint[8];
        for (uint i = 0; i < regs.Length; i++)
            regs[i] = plxsim_board_reg(0, 4 * i);
        return regs;
    }

    // Values the library would refuse or take cut to 32 bits, or as GET: each refused by the
    // board object with its range, and none reaches the board.
    static void BoardRanges(Board b)
    {
        b.Set(BrizelQor.IOCTL_EVENT_ENABLE, 0x1);
        b.Set(BrizelQor.IOCTL_TIME_MS, 5);
        uint[] before = BoardRegisters();
        plxsim_board_write_count(0, 1);
        const int TimeMs = BrizelQor.IOCTL_TIME_MS, EventEnable = BrizelQor.IOCTL_EVENT_ENABLE;
        var refusals = new[] {
            new { What = "time in ms above 2000", Range = "IOCTL_TIME_MS sets 0 to 2000",
                  Call = (Action)(() => b.Set(TimeMs, 2001)) },
            new { What = "time in ms 2^32 + 100", Range = "IOCTL_TIME_MS sets 0 to 2000",
                  Call = (Action)(() => b.Set(TimeMs, (1L << 32) + 100)) },
            new { What = "GET given to Set", Range = "IOCTL_TIME_MS sets 0 to 2000 (Get reads it)",
                  Call = (Action)(() => b.Set(TimeMs, BrizelQor.GET)) },
            new { What = "time in µs above 2000000", Range = "IOCTL_TIME_US sets 0 to 2000000",
                  Call = (Action)(() => b.Set(BrizelQor.IOCTL_TIME_US, 2000001)) },
            new { What = "event enables 0xFFFFFFFF",
                  Range = "IOCTL_EVENT_ENABLE sets 0 to 0x1FFFFFF",
                  Call = (Action)(() => b.Set(EventEnable, 0xFFFFFFFFu)) },
            new { What = "event enables past the control event",
                  Range = "IOCTL_EVENT_ENABLE sets 0 to 0x1FFFFFF",
                  Call = (Action)(() => b.Set(EventEnable, 0x2000000)) },
            new { What = "mode bit 2", Range = "IOCTL_CONTROL_BIT7 sets 0 or 1",
                  Call = (Action)(() => b.Set(BrizelQor.IOCTL_CONTROL_BIT7, 2)) },
            new { What = "time count of 25 bits", Range = "IOCTL_TIME_COUNT sets 0 to 0xFFFFFF",
                  Call = (Action)(() => b.Set(BrizelQor.IOCTL_TIME_COUNT, 0x1000000)) },
            new { What = "register 0x14 of 25 bits", Range = "IOCTL_REG_14 sets 0 to 0xFFFFFF",
                  Call = (Action)(() => b.Set(BrizelQor.IOCTL_REG_14, 0x1000000)) },
            new { What = "event flags of 25 bits", Range = "IOCTL_EVENT_STATUS sets 0 to 0xFFFFFF",
                  Call = (Action)(() => b.Set(BrizelQor.IOCTL_EVENT_STATUS, 0x1000000)) },
            new { What = "register 0x0C of 17 bits", Range = "IOCTL_REG_0C sets 0 to 0xFFFF",
                  Call = (Action)(() => b.Set(BrizelQor.IOCTL_REG_0C, 0x10000)) },
            new { What = "register 0x1C of 9 bits", Range = "IOCTL_REG_1C sets 0 to 0xFF",
                  Call = (Action)(() => b.Set(BrizelQor.IOCTL_REG_1C, 0x100)) },
            new { What = "set of the read-only register", Range = "IOCTL_REG_04 is read only",
                  Call = (Action)(() => b.Set(BrizelQor.IOCTL_REG_04, 0)) },
            new { What = "a wait as a setting",
                  Range = "IOCTL_WAIT_EVENT is not a setting; Get and Set take IOCTL_TIME_COUNT,",
                  Call = (Action)(() => b.Get(BrizelQor.IOCTL_WAIT_EVENT)) },
            new { What = "an 8-bit register written 0x100",
                  Range = "value 0x100 does not fit REG_1C (8 bits): takes 0 to 0xFF",
                  Call = (Action)(() => b.RegWrite(BrizelQor.REG_1C, 0x100)) },
            new { What = "a 16-bit register modified with a wide mask",
                  Range = "mask 0x10000 does not fit REG_0C (16 bits): takes 0 to 0xFFFF",
                  Call = (Action)(() => b.RegModify(BrizelQor.REG_0C, 0, 0x10000)) },
            new { What = "a 3-byte register written 0x1000000",
                  Range = "value 0x1000000 does not fit reg_def 0x056 (24 bits): takes 0 to"
                      + " 0xFFFFFF",
                  Call = (Action)(() => b.RegWrite(BrizelQor.RegDef(6, 3, 0x2), 0x1000000)) },
            new { What = "a 1-byte register of BAR2 built by hand, written 0x100",
                  Range = "value 0x100 does not fit reg_def 0x202 (8 bits): takes 0 to 0xFF",
                  Call = (Action)(() => b.RegWrite(BrizelQor.RegDef(2, 1, 0x10), 0x100)) },
            new { What = "a register definition with bit 21",
                  Range = "a register definition has bits 21 to 31 clear",
                  Call = (Action)(() => b.RegRead(BrizelQor.REG_14 | (1u << 21))) },
            new { What = "a main mask past 0x7F", Range = "main_mask takes bits of 0x7F",
                  Call = (Action)(() => b.Wait(0x80, 0, 50)) },
            new { What = "a board mask past the control event",
                  Range = "board_mask takes bits of 0x1FFFFFF",
                  Call = (Action)(() => b.Wait(0, 0x2000000, 50)) },
            new { What = "a wait without an event",
                  Range = "a wait needs an event in mainMask or boardMask",
                  Call = (Action)(() => b.Wait(0, 0, 50)) },
            new { What = "a time-out past an hour",
                  Range = "timeout_ms takes 0 (no time-out) to 3600000 (WAIT_TIMEOUT_MAX)",
                  Call = (Action)(() => b.Wait(0, 1, BrizelQor.WAIT_TIMEOUT_MAX + 1)) },
            new { What = "a time-out of 2^32 - 1",
                  Range = "timeout_ms takes 0 (no time-out) to 3600000",
                  Call = (Action)(() => b.Wait(0, 1, uint.MaxValue)) },
            new { What = "the information device as a board", Range = "a board index is 0 to 31",
                  Call = (Action)(() => new Board(BrizelQor.INFO_INDEX)) },
        };
        foreach (var r in refusals) {
            ArgumentException e = Throws<ArgumentException>(r.What, r.Call);
            if (e != null)
                Check(e.Message.Contains(r.Range),
                      r.What + ": \"" + r.Range + "\" missing from: " + e.Message);
        }
        Equal(0, plxsim_board_write_count(0, 0), "board writes by refused values");
        uint[] after = BoardRegisters();
        for (int i = 0; i < before.Length; i++)
            Equal(before[i], after[i],
                  "board register 0x" + (4 * i).ToString("X2") + " after the refusals");
        Equal(0u, b.WaitStatus(BrizelQor.WAIT_MAIN_ALL, BrizelQor.WAIT_BOARD_ALL),
              "waits pending after the refusals");
    }

    // Each setting at the top of its range: the binding must not refuse what the library takes.
    static void BoardRegistersAndSettings(Board b)
    {
        b.RegWrite(BrizelQor.REG_14, 0xFFFFFF);
        Equal(0xFFFFFFu, b.RegRead(BrizelQor.REG_14), "register 0x14 read back");
        b.RegWrite(BrizelQor.REG_1C, 0xFF);
        Equal(0xFFu, plxsim_board_reg(0, 0x1C), "register 0x1C on the board");
        b.RegWrite(BrizelQor.REG_0C, 0xABCD);
        b.RegModify(BrizelQor.REG_0C, 0x00F0, 0xFFFF);
        Equal(0x00F0u, plxsim_board_reg(0, 0x0C) & 0xFFFF,
              "register 0x0C modified with a full mask");
        Equal(0x9056u, b.RegRead(BrizelQor.CFG_DEVICE_ID), "device ID");
        Fails("a board's write of configuration space", typeof(BrizelInvalidArgumentException),
              BrizelQor.E_INVAL, "brizel_qor_ioctl(IOCTL_REG_WRITE): -22 (EINVAL); CFG_DEVICE_ID:"
              + " configuration space is read only",
              () => b.RegWrite(BrizelQor.CFG_DEVICE_ID, 0));

        // request, value set, what Set and Get give, board register, its bits afterwards
        var settings = new[] {
            new { Request = BrizelQor.IOCTL_TIME_MS, Value = 2000, Result = 2000,
                  Reg = 0x18u, Bits = 0xFFFFFFFFu, RegValue = 6666665u },
            new { Request = BrizelQor.IOCTL_TIME_US, Value = 2000000, Result = 2000000,
                  Reg = 0x18u, Bits = 0xFFFFFFFFu, RegValue = 6666665u },
            new { Request = BrizelQor.IOCTL_TIME_COUNT, Value = 0xFFFFFF, Result = 0xFFFFFF,
                  Reg = 0x18u, Bits = 0xFFFFFFFFu, RegValue = 0xFFFFFFu },
            new { Request = BrizelQor.IOCTL_REG_14, Value = 0xFFFFFF, Result = 0xFFFFFF,
                  Reg = 0x14u, Bits = 0xFFFFFFFFu, RegValue = 0xFFFFFFu },
            new { Request = BrizelQor.IOCTL_REG_0C, Value = 0xFFFF, Result = 0xFFFF,
                  Reg = 0x0Cu, Bits = 0xFFFFu, RegValue = 0xFFFFu },
            new { Request = BrizelQor.IOCTL_REG_1C, Value = 0xFF, Result = 0xFF,
                  Reg = 0x1Cu, Bits = 0xFFu, RegValue = 0xFFu },
            new { Request = BrizelQor.IOCTL_EVENT_ENABLE, Value = 0x1FFFFFF, Result = 0x1FFFFFF,
                  Reg = 0x10u, Bits = 0xFFFFFFFFu, RegValue = 0xFFFFFFu },
            new { Request = BrizelQor.IOCTL_CONTROL_BIT7, Value = 1, Result = 1,
                  Reg = 0x00u, Bits = BrizelQor.CONTROL_MODE, RegValue = BrizelQor.CONTROL_MODE },
            new { Request = BrizelQor.IOCTL_EVENT_STATUS, Value = 0xFFFFFF, Result = 0,
                  Reg = 0x08u, Bits = 0xFFFFFFFFu, RegValue = 0u },
        };
        foreach (var s in settings) {
            string what = BrizelQor.RequestName(s.Request);
            Equal(s.Result, b.Set(s.Request, s.Value), what + " set to its maximum");
            Equal(s.Result, b.Get(s.Request), what + " read back");
            Equal(s.RegValue, plxsim_board_reg(0, s.Reg) & s.Bits, what + " on the board");
        }
        Equal((int)(plxsim_board_reg(0, 0x04) & 0xFFFFFF), b.Get(BrizelQor.IOCTL_REG_04),
              "register 0x04");
        Equal(BrizelQor.BOARD_TYPE, b.Query(BrizelQor.QUERY_BOARD_TYPE), "board type");
        Equal(2, b.Query(BrizelQor.QUERY_ITEMS), "query items");
        Equal(-1, b.Query(7), "query of no item");
        b.Initialize();
        Equal(0u, plxsim_board_reg(0, 0x18), "time count after initialize");
    }

    static void BoardWaits(Board b)
    {
        b.Set(BrizelQor.IOCTL_EVENT_ENABLE,
              BrizelQor.WaitBoardChannel(0) | BrizelQor.WaitBoardChannel(2));
        WaitResult ended = new WaitResult();
        Thread t = StartWait(() => b.Wait(0, 0x5, BrizelQor.WAIT_TIMEOUT_MAX), r => ended = r,
                             () => b.WaitStatus(0, 0x5));
        plxsim_channel_event(0, 0x4);
        Check(t.Join(PollLimitMs), "the event ended the board's wait");
        Equal(WaitEnding.Done, ended.Ending, "board's wait ended by an event");
        Equal(0x4u, ended.BoardEvents, "board's wait ended by an event: board events");

        WaitResult cancelled = new WaitResult();
        t = StartWait(() => b.Wait(BrizelQor.WAIT_MAIN_BOARD, 0, Board.NoTimeout),
                      r => cancelled = r, () => b.WaitStatus(BrizelQor.WAIT_MAIN_BOARD, 0));
        Equal(1u, b.WaitCancel(BrizelQor.WAIT_MAIN_ALL, 0), "board's waits cancelled");
        Check(t.Join(PollLimitMs), "the cancel ended the board's wait");
        Equal(WaitEnding.Cancelled, cancelled.Ending, "board's cancelled wait");
        Equal(BrizelQor.WAIT_MAIN_BOARD, cancelled.MainEvents,
              "board's cancelled wait: main events");

        WaitResult quiet = b.Wait(0, BrizelQor.WaitBoardChannel(1), 50);
        Equal(WaitEnding.Timeout, quiet.Ending, "board's wait on a quiet channel");
        Equal(0u, quiet.BoardEvents, "board's wait on a quiet channel: board events");
    }

    static string FirstLine(string message)
    {
        int end = message.IndexOf('\n');
        return end < 0 ? message : message.Substring(0, end);
    }

    // The library keeps a value's low bytes; the binding refuses the rest by the width in the
    // definition's size field, before any call, with the Python binding's text (C# adds its
    // parameter's lines), and passes the top of the width on. A uint holds no value past 32
    // bits, so the 32-bit registers have nothing to refuse.
    static void EveryRegisterOfTheMap(Board b)
    {
        Equal(12, mapRegisters.Count, "registers of the header's map");
        foreach (var r in mapRegisters) {
            string name = r.Key;
            uint def = r.Value, bits = 8 * BrizelQor.RegDefSize(def);
            uint max = bits == 32 ? uint.MaxValue : (1u << (int)bits) - 1;
            Equal(name, BrizelQor.RegName(def), "RegName of " + name);
            uint[] before = BoardRegisters();
            plxsim_board_write_count(0, 1);
            if (bits < 32) {
                uint over = max + 1;
                string fits = " 0x" + over.ToString("X") + " does not fit " + name + " (" + bits
                    + " bits): takes 0 to 0x" + max.ToString("X");
                var refusals = new[] {
                    new { Call = (Action)(() => b.RegWrite(def, over)), Text = "value" + fits },
                    new { Call = (Action)(() => b.RegModify(def, over, 0)), Text = "value" + fits },
                    new { Call = (Action)(() => b.RegModify(def, 0, over)), Text = "mask" + fits },
                    new { Call = (Action)(() => BrizelQor.RegWrite(b.Handle, def, over)),
                          Text = "value" + fits },
                };
                foreach (var f in refusals) {
                    var e = Throws<ArgumentOutOfRangeException>(f.Text, f.Call);
                    if (e != null)
                        Equal(f.Text, FirstLine(e.Message), "refusal of " + name);
                }
            }
            Equal(0, plxsim_board_write_count(0, 0), "board writes by refusals of " + name);
            // A mask of 0 leaves the register as it was; configuration space takes no write.
            if (BrizelQor.RegDefSpace(def) == BrizelQor.SPACE_PCI_CFG) {
                Fails("the top of " + name, typeof(BrizelInvalidArgumentException),
                      BrizelQor.E_INVAL, "brizel_qor_ioctl(IOCTL_REG_MODIFY): -22 (EINVAL); "
                      + name + ": configuration space is read only",
                      () => b.RegModify(def, max, 0));
            } else {
                b.RegModify(def, max, 0);
                Equal(1, plxsim_board_write_count(0, 0), "board writes of the top of " + name);
            }
            uint[] after = BoardRegisters();
            for (int i = 0; i < before.Length; i++)
                Equal(before[i], after[i], "board register 0x" + (4 * i).ToString("X2")
                      + " after the writes of " + name);
        }
    }

    static void Channels()
    {
        Equal(0x1u, BrizelQor.WaitBoardChannel(0), "channel 0");
        Equal(0x800000u, BrizelQor.WaitBoardChannel(23), "channel 23");
        foreach (int n in new[] { 24, -1, 32, int.MinValue }) {
            var e = Throws<ArgumentOutOfRangeException>("channel " + n,
                                                        () => BrizelQor.WaitBoardChannel(n));
            if (e != null)
                Equal("channel " + n + " is out of range: takes 0 to 23", FirstLine(e.Message),
                      "refusal of channel " + n);
        }
    }

    static string Run(string program, string arguments, string system, out string errors)
    {
        var run = new ProcessStartInfo(program, arguments) {
            UseShellExecute = false, RedirectStandardOutput = true, RedirectStandardError = true };
        if (system != null)
            run.EnvironmentVariables["PLXSIM_SYSTEM"] = system;
        using (Process p = Process.Start(run)) {
            var error = p.StandardError.ReadToEndAsync();
            string output = p.StandardOutput.ReadToEnd();
            p.WaitForExit();
            errors = error.Result;
            return p.ExitCode == 0 ? output : null;
        }
    }

    // What brizelctl says of the same request on a board of its own: "ok", or its reason.
    static string ToolReason(string log, string words)
    {
        string errors;
        if (Run(Environment.GetEnvironmentVariable("BRIZEL_TOOL"), "--log " + log + " " + words,
                null, out errors) != null)
            return "ok";
        string[] lines = errors.TrimEnd('\n').Split('\n');
        string prefix = "brizelctl: " + words + ": ";
        string last = lines[lines.Length - 1];
        Check(last.StartsWith(prefix), "the tool's reason for " + words + ": " + errors);
        return last.StartsWith(prefix) ? last.Substring(prefix.Length) : last;
    }

    // A -22 of a register request says why, as the tool says it of the same request on the same
    // board (the simulator's default one).
    static void RefusalsAsTheToolSaysThem(Board b, string work)
    {
        var cases = new[] {
            new { Action = "read", Def = BrizelQor.RegDef(2, 1, 0x20) },
            new { Action = "read", Def = BrizelQor.RegDef(2, 4, 0x1E) },
            new { Action = "read", Def = BrizelQor.RegDef(2, 2, 0x01) },
            new { Action = "write", Def = BrizelQor.RegDef(2, 3, 0x00) },
            new { Action = "read", Def = BrizelQor.RegDef(0, 4, 0x200) },
            new { Action = "write", Def = BrizelQor.RegDef(0, 4, 0x00) },
            new { Action = "modify", Def = BrizelQor.RegDef(0, 1, 0x0C) },
            new { Action = "read", Def = BrizelQor.RegDef(1, 1, 0x00) },
            new { Action = "read", Def = BrizelQor.RegDef(3, 1, 0x04) },
            new { Action = "read", Def = BrizelQor.RegDef(7, 1, 0x00) },
            new { Action = "read", Def = BrizelQor.REG_14 | (1u << 21) },
            new { Action = "write", Def = BrizelQor.CFG_VENDOR_ID },
            new { Action = "read", Def = BrizelQor.RegDef(6, 4, 0x100) },
            new { Action = "read", Def = BrizelQor.RegDef(6, 3, 0xFA) },
            new { Action = "write", Def = BrizelQor.RegDef(6, 3, 0xFA) },
        };
        string log = Path.Combine(work, "tool.log");
        foreach (var c in cases) {
            string words = "reg " + c.Action + " 0x" + c.Def.ToString("X")
                + (c.Action == "read" ? "" : c.Action == "write" ? " 0" : " 0 0");
            string reason = ToolReason(log, words);
            Check(reason != "ok" && reason != "", "the tool refuses " + words + ": " + reason);
            string request = c.Action == "read" ? "IOCTL_REG_READ"
                             : c.Action == "write" ? "IOCTL_REG_WRITE" : "IOCTL_REG_MODIFY";
            Action call = c.Action == "read" ? (Action)(() => b.RegRead(c.Def))
                          : c.Action == "write" ? (Action)(() => b.RegWrite(c.Def, 0))
                                                : (Action)(() => b.RegModify(c.Def, 0, 0));
            // Bit 21 the board object refuses itself, before the library's -22.
            if ((c.Def >> 21) != 0)
                call = () => BrizelQor.RegRead(b.Handle, c.Def);
            Fails(words, typeof(BrizelInvalidArgumentException), BrizelQor.E_INVAL,
                  "brizel_qor_ioctl(" + request + "): -22 (EINVAL); " + BrizelQor.RegName(c.Def)
                  + ": " + reason, call);
        }
    }

    // The child's side of the listings: each board of the system it runs on, a line each; with
    // "busy", while it holds board 1 without sharing.
    static int ListOnly(bool holdBoard1)
    {
        Board held = holdBoard1 ? new Board(1) : null;
        foreach (BoardListing l in BrizelQor.ListBoards())
            Console.WriteLine(string.Join("|", l.Index, l.Location ?? "-", l.LocationUnknown ?? "-",
                                          l.VendorId.ToString("X4"), l.DeviceId.ToString("X4"),
                                          l.SubsystemVendorId.ToString("X4"),
                                          l.SubsystemId.ToString("X4"), l.Handle.ToString("X"),
                                          l.BoardType.ToString("X"), l.Busy));
        if (held != null)
            held.Dispose();
        return 0;
    }

    static void Listings(string work)
    {
        const string At = "device 10B5:{0} 10B5:{1} at={2} bar0=mem:512@0x{3:X}"
            + " bar2=mem:32@0x{4:X}\n";
        const string Alike = "05:00.0 and 06:00.0 read the same IDs and BARs";
        var systems = new[] {
            // Behind a foreign PLX device, at places of their own: index is not the PLX index.
            new { What = "boards behind a foreign device", Busy = false,
                  System = "foreign\n" + string.Format(At, "9056", "3471", "0A:03.1", 0xF8000000,
                                                       0xF8001000)
                      + string.Format(At, "906E", "9080", "0B:00.0", 0xF8010000, 0xF8011000),
                  Lines = new[] { "0|0A:03.1|-|10B5|9056|10B5|3471|CF07|1A|False",
                                  "1|0B:00.0|-|10B5|906E|10B5|9080|CF17|1A|False" } },
            // Two boards whose IDs and BARs read alike: the place is not guessed from the order.
            new { What = "boards that read alike", Busy = false,
                  System = string.Format(At, "9056", "3471", "05:00.0", 0xF8000000, 0xF8001000)
                      + string.Format(At, "9056", "3471", "06:00.0", 0xF8000000, 0xF8001000),
                  Lines = new[] { "0|-|" + Alike + "|10B5|9056|10B5|3471|CF07|1A|False",
                                  "1|-|" + Alike + "|10B5|9056|10B5|3471|CF17|1A|False" } },
            new { What = "a board held without sharing", Busy = true,
                  System = "board 9056\nboard 9056\n",
                  Lines = new[] { "0|01:00.0|-|10B5|9056|10B5|3471|CF07|1A|False",
                                  "1|-|open without sharing, so not read|0000|0000|0000|0000|0|0|"
                                      + "True" } },
        };
        string self = Assembly.GetExecutingAssembly().Location;
        string mono = Process.GetCurrentProcess().MainModule.FileName;
        for (int i = 0; i < systems.Length; i++) {
            string file = Path.Combine(work, "list" + i + ".txt");
            File.WriteAllText(file, systems[i].System);
            string errors;
            string mode = systems[i].Busy ? "list-busy" : "list";
            string output = Run(mono, "\"" + self + "\" " + mode, file, out errors);
            Equal(string.Join("\n", systems[i].Lines) + "\n", output,
                  "listing of " + systems[i].What + " " + errors);
        }
    }

    // A using block closes the board, also when an exception leaves it; the last close resets
    // the board and cancels its waits, and Dispose closes once however often it is called.
    static void BoardCloses()
    {
        Board kept;
        using (var b = new Board(0)) {
            kept = b;
            b.RegWrite(BrizelQor.REG_14, 0x5A5A5A);
            b.Set(BrizelQor.IOCTL_EVENT_ENABLE, 0x1);
        }
        Equal(0u, plxsim_board_reg(0, 0x14), "register 0x14 after the using block");
        Equal(0u, plxsim_board_reg(0, 0x10), "event enables after the using block");
        Throws<ObjectDisposedException>("the handle of a closed board",
                                        () => GC.KeepAlive(kept.Handle));
        Throws<ObjectDisposedException>("a read on a closed board",
                                        () => kept.RegRead(BrizelQor.REG_14));
        kept.Dispose();

        WaitResult ended = new WaitResult();
        Thread t = null;
        try {
            using (var b = new Board(0)) {
                b.Set(BrizelQor.IOCTL_EVENT_ENABLE, 0x1);
                t = StartWait(() => b.Wait(0, 0x1, Board.NoTimeout), r => ended = r,
                              () => b.WaitStatus(0, 0x1));
                throw new InvalidOperationException("leaving the block");
            }
        } catch (InvalidOperationException) {
        }
        Check(t.Join(PollLimitMs), "the close ended the pending wait");
        Equal(WaitEnding.Cancelled, ended.Ending, "a wait pending when the block was left");

        using (var first = new Board(0, Sharing.Shared)) {
            first.RegWrite(BrizelQor.REG_14, 0x123);
            var second = new Board(0, Sharing.Shared);
            Throws<BrizelBusyException>("an exclusive open of a shared board", () => new Board(0));
            second.Dispose();
            second.Dispose();
            Equal(0x123u, plxsim_board_reg(0, 0x14),
                  "register 0x14 with one of two boards disposed twice");
        }
        Equal(0u, plxsim_board_reg(0, 0x14), "register 0x14 after both boards closed");
        using (var again = new Board(0))
            Equal(0xCF07, again.Handle, "handle of board 0 opened again");
    }

    static int Main(string[] args)
    {
        if (args.Length == 1 && args[0] == "load")
            return LoadOnly();
        if (args.Length == 1 && (args[0] == "list" || args[0] == "list-busy"))
            return ListOnly(args[0] == "list-busy");
        HeaderAgreement();
        StatusExceptions();
        string work = Path.Combine(Environment.CurrentDirectory, "bitness");
        if (Directory.Exists(work))
            Directory.Delete(work, true);
        Bitness(work);
        NotFoundReports(work);
        LoadFailures(work);
        Channels();
        Listings(work);
        try {
            BeforeInit();
            BrizelQor.Init();
            int board = BrizelQor.Open(0);
            try {
                InfoAndFailures(board);
                RegistersAndSettings(board);
                Waits(board);
            } finally {
                BrizelQor.Close(board);
            }
            using (var b = new Board(0)) {
                BoardRanges(b);
                EveryRegisterOfTheMap(b);
                RefusalsAsTheToolSaysThem(b, work);
                BoardRegistersAndSettings(b);
                BoardWaits(b);
            }
            BoardCloses();
        } catch (BrizelException e) {
            Check(false, e.Message);
        }
        Console.WriteLine(failures == 0 ? "C# binding: all checks held"
                                        : failures + " checks failed");
        return failures == 0 ? 0 : 1;
    }
}
