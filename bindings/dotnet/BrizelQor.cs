// C# binding of brizel_qor: the five functions as P/Invoke declarations
// (cdecl, as the DLL exports them), the blocks as sequential structs, the
// header's constants under its names without the BRIZEL_ (or BRIZEL_QOR_)
// prefix, and helpers that throw BrizelException instead of returning a
// negative status. On Linux DllImport("brizel_qor") finds libbrizel_qor.so on
// the library path.
//
// A DLL loads only into a process of its own bitness, and brizel_qor.dll comes
// in both: build the program for x86 with the win32 package's DLL, for x64 with
// the win64 package's. AnyCPU runs as the process's bitness, 64-bit on 64-bit
// Windows, so there it needs the 64-bit DLL. A DLL of the other bitness makes
// the helpers throw a BadImageFormatException that names the DLL found and the
// one the process needs.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

namespace Brizel
{
    // reg_req: the block of the register IOCTLs, 12 bytes.
    [StructLayout(LayoutKind.Sequential)]
    public struct RegReq
    {
        public uint reg_def;
        public uint value;
        public uint mask;
    }

    // wait_req: the block of the wait IOCTLs, 28 bytes.
    [StructLayout(LayoutKind.Sequential)]
    public struct WaitReq
    {
        public uint flags;
        public uint main_mask;
        public uint board_mask;
        public uint spare_mask_1;
        public uint spare_mask_2;
        public uint timeout_ms;
        public uint count;
    }

    // A call of the library returned a negative status.
    public class BrizelException : Exception
    {
        public readonly string Function;
        public readonly int Status;
        public readonly string Name;

        public BrizelException(string function, int status)
            : base(function + ": " + status + " (" + BrizelQor.StatusName(status) + ")")
        {
            Function = function;
            Status = status;
            Name = BrizelQor.StatusName(status);
        }
    }

    public static class BrizelQor
    {
        const string Library = "brizel_qor";

        // ---- the five functions ----
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int brizel_qor_init();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int brizel_qor_open(int index, int share, int open_ref);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int brizel_qor_close(int handle);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int brizel_qor_ioctl(int handle, int request, ref RegReq arg);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int brizel_qor_ioctl(int handle, int request, ref WaitReq arg);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int brizel_qor_ioctl(int handle, int request, ref int arg);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int brizel_qor_ioctl(int handle, int request, IntPtr arg);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int brizel_qor_read(int handle, [Out] byte[] buf, int len);

        // ---- version of the interface this binding was written for ----
        public const int VERSION_MAJOR = 8;
        public const int VERSION_MINOR = 4;
        public const int VERSION_PATCH = 91;
        public const int VERSION_TWEAK = 0;
        public const string VERSION_STRING = "8.4.91.0";
        public const uint VERSION = (8u << 24) | (4u << 16) | (91u << 8) | 0u;

        // ---- devices ----
        public const int INFO_INDEX = -1;
        public const int INFO_HANDLE = 0x8FA7;
        public const int MAX_BOARDS = 32;

        // ---- statuses ----
        public const int OK = 0;
        public const int E_NOT_SUPPORTED = -1;
        public const int E_IO = -5;
        public const int E_NOMEM = -12;
        public const int E_FAULT = -14;
        public const int E_BUSY = -16;
        public const int E_NODEV = -19;
        public const int E_INVAL = -22;
        public const int E_RANGE = -34;
        public const int E_OPNOTSUPP = -130;
        public const int E_OVERFLOW = -132;
        public const int E_TIMEDOUT = -138;

        // ---- IOCTL codes ----
        public const uint IOCTL_TYPE = 0x67;
        public const uint IOCTL_OUT = 0x02000000;
        public const uint IOCTL_IN = 0x04000000;
        public static int IoctlCode(uint number, uint size, uint dir)
        {
            return (int)(IOCTL_TYPE | (number << 8) | (size << 16) | dir);
        }
        public static uint IoctlNumber(int code) { return ((uint)code >> 8) & 0xFF; }
        public static uint IoctlSize(int code) { return ((uint)code >> 16) & 0x1FF; }

        public const int IOCTL_REG_READ = 0x060C0067;
        public const int IOCTL_REG_WRITE = 0x040C0167;
        public const int IOCTL_REG_MODIFY = 0x040C0267;
        public const int IOCTL_QUERY = 0x06040367;
        public const int IOCTL_INITIALIZE = 0x00000467;
        public const int IOCTL_TIME_COUNT = 0x06040567;
        public const int IOCTL_REG_14 = 0x06040667;
        public const int IOCTL_EVENT_STATUS = 0x06040767;
        public const int IOCTL_TIME_MS = 0x06040867;
        public const int IOCTL_TIME_US = 0x06040967;
        public const int IOCTL_EVENT_ENABLE = 0x06040A67;
        public const int IOCTL_CONTROL_BIT7 = 0x06040B67;
        public const int IOCTL_REG_04 = 0x02040C67;
        public const int IOCTL_REG_0C = 0x06040D67;
        public const int IOCTL_REG_1C = 0x06040E67;
        public const int IOCTL_WAIT_EVENT = 0x061C0F67;
        public const int IOCTL_WAIT_CANCEL = 0x061C1067;
        public const int IOCTL_WAIT_STATUS = 0x061C1167;

        // ---- register definitions ----
        public const int SPACE_PCI_CFG = 6;
        public const int SPACE_ALT = 7;
        public static uint SpaceBar(uint n) { return n; }
        public static uint RegDef(uint space, uint size, uint offset)
        {
            return space | ((size - 1) << 3) | (offset << 5);
        }
        public static uint RegDefSpace(uint def) { return def & 0x7; }
        public static uint RegDefSize(uint def) { return ((def >> 3) & 0x3) + 1; }
        public static uint RegDefOffset(uint def) { return (def >> 5) & 0xFFFF; }

        public const uint REG_CONTROL = 0x002;
        public const uint REG_04 = 0x09A;
        public const uint REG_EVENT_STATUS = 0x11A;
        public const uint REG_0C = 0x18A;
        public const uint REG_EVENT_ENABLE = 0x21A;
        public const uint REG_14 = 0x29A;
        public const uint REG_TIME_COUNT = 0x31A;
        public const uint REG_1C = 0x382;

        public const uint CFG_VENDOR_ID = 6 | (1 << 3) | (0x00 << 5);
        public const uint CFG_DEVICE_ID = 6 | (1 << 3) | (0x02 << 5);
        public const uint CFG_SUBSYS_VENDOR_ID = 6 | (1 << 3) | (0x2C << 5);
        public const uint CFG_SUBSYS_ID = 6 | (1 << 3) | (0x2E << 5);

        public const uint CONTROL_EVENT_FLAG = 0x08;
        public const uint CONTROL_EVENT_ENABLE = 0x40;
        public const uint CONTROL_MODE = 0x80;

        // ---- waits ----
        public const uint WAIT_CANCELLED = 1;
        public const uint WAIT_DONE = 2;
        public const uint WAIT_TIMEOUT = 4;
        public const uint WAIT_TIMEOUT_MAX = 3600000;

        public const uint WAIT_MAIN_IRQ = 0x01;
        public const uint WAIT_MAIN_DMA0 = 0x02;
        public const uint WAIT_MAIN_DMA1 = 0x04;
        public const uint WAIT_MAIN_BOARD = 0x08;
        public const uint WAIT_MAIN_OTHER = 0x10;
        public const uint WAIT_MAIN_SPURIOUS = 0x20;
        public const uint WAIT_MAIN_ALL = 0x7F;

        public static uint WaitBoardChannel(int n) { return 1u << n; }
        public const uint WAIT_BOARD_CHANNELS = 0x00FFFFFF;
        public const uint WAIT_BOARD_CONTROL = 0x01000000;
        public const uint WAIT_BOARD_ALL = 0x01FFFFFF;

        // ---- queries and settings ----
        public const int QUERY_ITEMS = 0;
        public const int QUERY_BOARD_TYPE = 1;
        public const int BOARD_TYPE = 0x1A;
        public const int GET = -1;

        // ---- status names, as brizel_status_name() in the header gives them ----
        static readonly string[] PlxNames = {
            "PLX_STATUS_OK", "PLX_STATUS_FAILED", "PLX_STATUS_NULL_PARAM", "PLX_STATUS_UNSUPPORTED",
            "PLX_STATUS_NO_DRIVER", "PLX_STATUS_INVALID_OBJECT", "PLX_STATUS_VER_MISMATCH",
            "PLX_STATUS_INVALID_OFFSET", "PLX_STATUS_INVALID_DATA", "PLX_STATUS_INVALID_SIZE",
            "PLX_STATUS_INVALID_ADDR", "PLX_STATUS_INVALID_ACCESS", "PLX_STATUS_INSUFFICIENT_RES",
            "PLX_STATUS_TIMEOUT", "PLX_STATUS_CANCELED", "PLX_STATUS_COMPLETE", "PLX_STATUS_PAUSED",
            "PLX_STATUS_IN_PROGRESS", "PLX_STATUS_PAGE_GET_ERROR", "PLX_STATUS_PAGE_LOCK_ERROR",
            "PLX_STATUS_LOW_POWER", "PLX_STATUS_IN_USE", "PLX_STATUS_DISABLED", "PLX_STATUS_PENDING",
            "PLX_STATUS_NOT_FOUND", "PLX_STATUS_INVALID_STATE", "PLX_STATUS_BUFF_TOO_SMALL",
            "PLX_STATUS_RSVD_LAST_ERROR"};

        // "OK" for 0 and positive results, "EINVAL", "PLX_STATUS_...", "WINDOWS_ERROR"
        // for -999 and below, "UNKNOWN" for any other negative value.
        public static string StatusName(int status)
        {
            switch (status) {
            case -1: return "NOT_SUPPORTED";
            case -5: return "EIO";
            case -12: return "ENOMEM";
            case -14: return "EFAULT";
            case -16: return "EBUSY";
            case -19: return "ENODEV";
            case -22: return "EINVAL";
            case -34: return "ERANGE";
            case -130: return "EOPNOTSUPP";
            case -132: return "EOVERFLOW";
            case -138: return "ETIMEDOUT";
            }
            if (status >= 0) return "OK";
            if (status <= -512 && status >= -539) return PlxNames[-status - 512];
            if (status <= -999) return "WINDOWS_ERROR";
            return "UNKNOWN";
        }

        public static string CompletionName(uint flags)
        {
            switch (flags) {
            case WAIT_CANCELLED: return "CANCELLED";
            case WAIT_DONE: return "DONE";
            case WAIT_TIMEOUT: return "TIMEOUT";
            default: return "unknown";
            }
        }

        // ---- loading, and a DLL of the other bitness ----
        const string DllName = Library + ".dll";
        static volatile bool loaded;

        // Loads the library and binds the declarations above without calling any. The helpers
        // call it first; a program that calls the declarations itself calls it before them to
        // get the same report of a DLL of the other bitness.
        public static void Load()
        {
            if (loaded)
                return;
            try {
                Marshal.PrelinkAll(typeof(BrizelQor));
            } catch (BadImageFormatException e) {
                if (Environment.OSVersion.Platform != PlatformID.Win32NT)
                    throw;
                throw WrongBitness(e, SearchDirs(), 8 * IntPtr.Size);
            }
            loaded = true;
        }

        // The pointer size a PE image is built for, from its header's machine field, without
        // loading it: 32 (i386), 64 (x86-64), 0 for any other machine or file. A file cut short
        // ends in an EndOfStreamException, an IOException.
        internal static int ImageBits(string path)
        {
            try {
                using (var file = new FileStream(path, FileMode.Open, FileAccess.Read,
                                                 FileShare.ReadWrite))
                using (var header = new BinaryReader(file)) {
                    if (header.ReadUInt16() != 0x5A4D) // "MZ"
                        return 0;
                    file.Position = 0x3C;
                    file.Position = header.ReadUInt32(); // e_lfanew
                    if (header.ReadUInt32() != 0x00004550) // "PE\0\0"
                        return 0;
                    switch (header.ReadUInt16()) {
                    case 0x014C: return 32;
                    case 0x8664: return 64;
                    }
                }
            } catch (IOException) {
            } catch (UnauthorizedAccessException) {
            }
            return 0;
        }

        internal static string WindowsPackage(int bits)
        {
            return "brizel_qor-" + VERSION_STRING + (bits == 64 ? "-win64.zip" : "-win32.zip");
        }

        // Why a process of processBits cannot load the DLL at path, or null when it can (its
        // bitness, or nothing known of it).
        internal static string BitnessProblem(string path, int processBits)
        {
            int bits = ImageBits(path);
            if (bits == 0 || bits == processBits)
                return null;
            return string.Format(
                "{0} is the {1}-bit DLL; this {2}-bit process needs the {2}-bit one ({3}),"
                + " or build the program for {4}",
                path, bits, processBits, WindowsPackage(processBits), bits == 64 ? "x64" : "x86");
        }

        // Where the loader looks for the DLL, in its order, as far as a report needs to know.
        static IEnumerable<string> SearchDirs()
        {
            yield return AppDomain.CurrentDomain.BaseDirectory;
            string assembly = typeof(BrizelQor).Assembly.Location; // "" when loaded from bytes
            if (assembly != "")
                yield return Path.GetDirectoryName(assembly);
            yield return Environment.SystemDirectory;
            yield return Environment.CurrentDirectory;
            string path = Environment.GetEnvironmentVariable("PATH") ?? "";
            foreach (string dir in path.Split(Path.PathSeparator))
                yield return dir;
        }

        // The first brizel_qor.dll in dirs, the one the loader took, or null.
        static string FindDll(IEnumerable<string> dirs)
        {
            foreach (string dir in dirs) {
                if (string.IsNullOrEmpty(dir))
                    continue;
                string path;
                try {
                    path = Path.Combine(dir, DllName);
                } catch (ArgumentException) { // a PATH entry the loader cannot use either
                    continue;
                }
                if (File.Exists(path))
                    return path;
            }
            return null;
        }

        // The report of a load that failed in a process of processBits: the DLL the loader
        // found, when it is of the other bitness; otherwise the fault lies with a DLL it imports
        // (the PLX API library) or one the search cannot see, and the report says what it needs.
        internal static BadImageFormatException WrongBitness(
            BadImageFormatException e, IEnumerable<string> dirs, int processBits)
        {
            string found = FindDll(dirs);
            string problem = found == null ? null : BitnessProblem(found, processBits);
            if (problem == null)
                problem = string.Format(
                    "{0} This {1}-bit process needs the {1}-bit {2} ({3}) with the PLX API library"
                    + " of the same bitness beside it.",
                    e.Message, processBits, DllName, WindowsPackage(processBits));
            return new BadImageFormatException(problem, e);
        }

        // ---- helpers that throw on a negative status ----
        static int Check(string function, int status)
        {
            if (status < 0)
                throw new BrizelException(function, status);
            return status;
        }

        public static void Init()
        {
            Load();
            Check("brizel_qor_init", brizel_qor_init());
        }

        // open_ref must not be 0.
        public static int Open(int index, int share = 0, int openRef = 1)
        {
            Load();
            return Check("brizel_qor_open", brizel_qor_open(index, share, openRef));
        }

        public static void Close(int handle)
        {
            Load();
            Check("brizel_qor_close", brizel_qor_close(handle));
        }

        // The text of the information device (INFO_HANDLE), cut to size - 1 characters.
        public static string Read(int handle, int size = 1024)
        {
            Load();
            byte[] buf = new byte[size];
            Check("brizel_qor_read", brizel_qor_read(handle, buf, size));
            int n = Array.IndexOf(buf, (byte)0);
            return Encoding.ASCII.GetString(buf, 0, n < 0 ? size : n);
        }

        public static string Info()
        {
            int handle = Open(INFO_INDEX);
            try {
                return Read(handle);
            } finally {
                Close(handle);
            }
        }

        public static uint RegRead(int handle, uint regDef)
        {
            Load();
            RegReq req = new RegReq { reg_def = regDef };
            Check("brizel_qor_ioctl", brizel_qor_ioctl(handle, IOCTL_REG_READ, ref req));
            return req.value;
        }

        public static void RegWrite(int handle, uint regDef, uint value)
        {
            Load();
            RegReq req = new RegReq { reg_def = regDef, value = value };
            Check("brizel_qor_ioctl", brizel_qor_ioctl(handle, IOCTL_REG_WRITE, ref req));
        }

        public static void RegModify(int handle, uint regDef, uint value, uint mask)
        {
            Load();
            RegReq req = new RegReq { reg_def = regDef, value = value, mask = mask };
            Check("brizel_qor_ioctl", brizel_qor_ioctl(handle, IOCTL_REG_MODIFY, ref req));
        }

        // A get-or-set service (IOCTL_TIME_US, IOCTL_EVENT_ENABLE ...): GET reads the
        // setting, any accepted value sets it; returns what the block holds afterwards.
        public static int Setting(int handle, int request, int value = GET)
        {
            Load();
            Check("brizel_qor_ioctl", brizel_qor_ioctl(handle, request, ref value));
            return value;
        }

        // Requests without a block, such as IOCTL_INITIALIZE.
        public static void Ioctl(int handle, int request)
        {
            Load();
            Check("brizel_qor_ioctl", brizel_qor_ioctl(handle, request, IntPtr.Zero));
        }

        // Blocks until an event of the masks, the time-out (0: none) or a cancel; the
        // result tells which in flags, the events in the masks, the elapsed ms in timeout_ms.
        public static WaitReq Wait(int handle, uint mainMask, uint boardMask, uint timeoutMs)
        {
            Load();
            WaitReq req = new WaitReq { main_mask = mainMask, board_mask = boardMask, timeout_ms = timeoutMs };
            Check("brizel_qor_ioctl", brizel_qor_ioctl(handle, IOCTL_WAIT_EVENT, ref req));
            return req;
        }

        // Ends the pending waits whose masks meet these; their number.
        public static uint WaitCancel(int handle, uint mainMask, uint boardMask)
        {
            Load();
            WaitReq req = new WaitReq { main_mask = mainMask, board_mask = boardMask };
            Check("brizel_qor_ioctl", brizel_qor_ioctl(handle, IOCTL_WAIT_CANCEL, ref req));
            return req.count;
        }

        // The number of pending waits these masks select.
        public static uint WaitStatus(int handle, uint mainMask, uint boardMask)
        {
            Load();
            WaitReq req = new WaitReq { main_mask = mainMask, board_mask = boardMask };
            Check("brizel_qor_ioctl", brizel_qor_ioctl(handle, IOCTL_WAIT_STATUS, ref req));
            return req.count;
        }
    }
}
