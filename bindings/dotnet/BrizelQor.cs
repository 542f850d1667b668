// C# binding of brizel_qor: the five functions as P/Invoke declarations
// (cdecl, as the DLL exports them), the blocks as sequential structs, the
// header's constants under its names without the BRIZEL_ (or BRIZEL_QOR_)
// prefix, helpers that throw BrizelException instead of returning a negative
// status, and Board, an open board that checks every value against the range
// the library accepts before calling it (a register's value no wider than its
// definition's size, channels 0 to 23). A register request's EINVAL says why,
// as brizelctl says it; ListBoards gives each board's index, PCI location, IDs
// and handle, as `brizelctl list` shows them. On Linux DllImport("brizel_qor")
// finds libbrizel_qor.so on the library path.
//
// A DLL loads only into a process of its own bitness, and brizel_qor.dll comes
// in both: build the program for x86 with the win32 package's DLL, for x64 with
// the win64 package's. AnyCPU runs as the process's bitness, 64-bit on 64-bit
// Windows, so there it needs the 64-bit DLL. A library that is missing or of
// the other bitness makes the helpers throw an exception that names the file
// tried, the one the process needs and where to put it.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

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

    // A call of the library returned a negative status. Each status the library returns has a
    // subclass of its own; FromStatus picks it. The message names the function, the IOCTL by
    // name, the status and its name, and what the binding knows of the refusal:
    // "brizel_qor_ioctl(IOCTL_TIME_MS): -22 (EINVAL); IOCTL_TIME_MS takes GET (-1) or 0 to 2000".
    public class BrizelException : Exception
    {
        public readonly string Function;
        public readonly string Request; // the IOCTL's name for brizel_qor_ioctl, else null
        public readonly int Status;
        public readonly string Name;

        public BrizelException(string function, int status) : this(function, null, status, null)
        {
        }

        public BrizelException(string function, string request, int status, string detail)
            : base(Describe(function, request, status, detail))
        {
            Function = function;
            Request = request;
            Status = status;
            Name = BrizelQor.StatusName(status);
        }

        static string Describe(string function, string request, int status, string detail)
        {
            string call = request == null ? function : function + "(" + request + ")";
            string text = call + ": " + status + " (" + BrizelQor.StatusName(status) + ")";
            return detail == null ? text : text + "; " + detail;
        }

        public static BrizelException FromStatus(string function, string request, int status,
                                                 string detail = null)
        {
            switch (status) {
            case BrizelQor.E_NOT_SUPPORTED:
                return new BrizelNotSupportedException(function, request, detail);
            case BrizelQor.E_IO:
                return new BrizelIOException(function, request, detail);
            case BrizelQor.E_NOMEM:
                return new BrizelOutOfMemoryException(function, request, detail);
            case BrizelQor.E_FAULT:
                return new BrizelBadAddressException(function, request, detail);
            case BrizelQor.E_BUSY:
                return new BrizelBusyException(function, request, detail);
            case BrizelQor.E_NODEV:
                return new BrizelNoDeviceException(function, request, detail);
            case BrizelQor.E_INVAL:
                return new BrizelInvalidArgumentException(function, request, detail);
            case BrizelQor.E_RANGE:
                return new BrizelResultOutOfRangeException(function, request, detail);
            case BrizelQor.E_OPNOTSUPP:
                return new BrizelOperationNotSupportedException(function, request, detail);
            case BrizelQor.E_OVERFLOW:
                return new BrizelOverflowException(function, request, detail);
            case BrizelQor.E_TIMEDOUT:
                return new BrizelTimedOutException(function, request, detail);
            }
            if (status <= -512 && status >= -539)
                return new BrizelPlxException(function, request, status, detail);
            if (status <= -999)
                return new BrizelWindowsCallException(function, request, status, detail);
            return new BrizelUnknownStatusException(function, request, status, detail);
        }
    }

    // One class per status. The Brizel prefix keeps them apart from System's exceptions of
    // similar names (NotSupportedException, IOException, TimeoutException ...).
    public class BrizelNotSupportedException : BrizelException
    {
        public BrizelNotSupportedException(string function, string request, string detail)
            : base(function, request, BrizelQor.E_NOT_SUPPORTED, detail) { }
    }

    public class BrizelIOException : BrizelException
    {
        public BrizelIOException(string function, string request, string detail)
            : base(function, request, BrizelQor.E_IO, detail) { }
    }

    public class BrizelOutOfMemoryException : BrizelException
    {
        public BrizelOutOfMemoryException(string function, string request, string detail)
            : base(function, request, BrizelQor.E_NOMEM, detail) { }
    }

    public class BrizelBadAddressException : BrizelException
    {
        public BrizelBadAddressException(string function, string request, string detail)
            : base(function, request, BrizelQor.E_FAULT, detail) { }
    }

    public class BrizelBusyException : BrizelException
    {
        public BrizelBusyException(string function, string request, string detail)
            : base(function, request, BrizelQor.E_BUSY, detail) { }
    }

    public class BrizelNoDeviceException : BrizelException
    {
        public BrizelNoDeviceException(string function, string request, string detail)
            : base(function, request, BrizelQor.E_NODEV, detail) { }
    }

    public class BrizelInvalidArgumentException : BrizelException
    {
        public BrizelInvalidArgumentException(string function, string request, string detail)
            : base(function, request, BrizelQor.E_INVAL, detail) { }
    }

    public class BrizelResultOutOfRangeException : BrizelException
    {
        public BrizelResultOutOfRangeException(string function, string request, string detail)
            : base(function, request, BrizelQor.E_RANGE, detail) { }
    }

    public class BrizelOperationNotSupportedException : BrizelException
    {
        public BrizelOperationNotSupportedException(string function, string request, string detail)
            : base(function, request, BrizelQor.E_OPNOTSUPP, detail) { }
    }

    public class BrizelOverflowException : BrizelException
    {
        public BrizelOverflowException(string function, string request, string detail)
            : base(function, request, BrizelQor.E_OVERFLOW, detail) { }
    }

    public class BrizelTimedOutException : BrizelException
    {
        public BrizelTimedOutException(string function, string request, string detail)
            : base(function, request, BrizelQor.E_TIMEDOUT, detail) { }
    }

    // A PLX API call failed: Status is its PLX status negated (-512 to -539).
    public class BrizelPlxException : BrizelException
    {
        public BrizelPlxException(string function, string request, int status, string detail)
            : base(function, request, status, detail) { }

        public int PlxStatus { get { return -Status; } }
    }

    // A Windows call failed: Status is -(error + 1000).
    public class BrizelWindowsCallException : BrizelException
    {
        public BrizelWindowsCallException(string function, string request, int status,
                                          string detail)
            : base(function, request, status, detail) { }

        // The error code, 0xFFFFFFFF for a wait's failure value. A code with its top bit set
        // comes as (int)(code + 1000) instead, which this cannot tell from an ordinary one.
        public uint WindowsError { get { return unchecked((uint)(-Status - 1000)); } }
    }

    // Any other negative status: minus a C runtime errno from starting a thread.
    public class BrizelUnknownStatusException : BrizelException
    {
        public BrizelUnknownStatusException(string function, string request, int status,
                                            string detail)
            : base(function, request, status, detail) { }
    }

    // How a board is opened: alone, or with other opens that share it as well.
    public enum Sharing { Exclusive, Shared }

    // How a wait ended: wait_req.flags.
    public enum WaitEnding : uint
    {
        Cancelled = BrizelQor.WAIT_CANCELLED,
        Done = BrizelQor.WAIT_DONE,
        Timeout = BrizelQor.WAIT_TIMEOUT,
    }

    public struct WaitResult
    {
        public readonly WaitEnding Ending;
        public readonly uint MainEvents;  // the main events that ended the wait, or 0
        public readonly uint BoardEvents; // the board events that ended the wait, or 0
        public readonly uint ElapsedMs;   // 0 for a wait without a time-out

        internal WaitResult(WaitReq req)
        {
            Ending = (WaitEnding)req.flags;
            MainEvents = req.main_mask;
            BoardEvents = req.board_mask;
            ElapsedMs = req.timeout_ms;
        }

        public override string ToString()
        {
            return string.Format("{0}, main events 0x{1:X2}, board events 0x{2:X7}, after {3} ms",
                                 Ending, MainEvents, BoardEvents, ElapsedMs);
        }
    }

    // An open board: the helpers of BrizelQor on its handle, each value checked first against
    // what the library accepts, so that a value out of range throws an ArgumentException that
    // gives the range instead of reaching the library cut to 32 bits or as GET. Dispose closes
    // the handle once; a board's last close resets its registers and cancels its waits.
    // The first Board of a process runs BrizelQor.Init, as Python's Board does: a board cannot
    // be opened before it, and a second Init does nothing.
    public sealed class Board : IDisposable
    {
        public const uint NoTimeout = 0;

        const int Open = 0, Closed = 1;
        int state = Open;
        readonly int handle;
        public readonly int Index;

        // Exclusive fails with BrizelBusyException while the board is open; Shared succeeds
        // when every open of the board so far shared it too.
        public Board(int index, Sharing sharing = Sharing.Exclusive)
        {
            if (index < 0 || index >= BrizelQor.MAX_BOARDS)
                throw new ArgumentOutOfRangeException("index", index,
                    "a board index is 0 to 31; the information device is BrizelQor.Info()");
            Index = index;
            BrizelQor.InitOnce();
            handle = BrizelQor.Open(index, sharing == Sharing.Shared ? 1 : 0);
        }

        public int Handle
        {
            get {
                if (Volatile.Read(ref state) == Closed)
                    throw new ObjectDisposedException("Board " + Index);
                return handle;
            }
        }

        public void Dispose()
        {
            if (Interlocked.Exchange(ref state, Closed) == Open)
                BrizelQor.Close(handle);
        }

        public uint RegRead(uint regDef)
        {
            CheckRegDef(regDef);
            return BrizelQor.RegRead(Handle, regDef);
        }

        // A value wider than the register is refused.
        public void RegWrite(uint regDef, uint value)
        {
            CheckRegDef(regDef);
            BrizelQor.RegWrite(Handle, regDef, value);
        }

        // The 1 bits of mask take their value from value; neither wider than the register.
        public void RegModify(uint regDef, uint value, uint mask)
        {
            CheckRegDef(regDef);
            BrizelQor.RegModify(Handle, regDef, value, mask);
        }

        // A setting (IOCTL_TIME_MS, IOCTL_EVENT_ENABLE ...) as the board shows it.
        public int Get(int request)
        {
            SettingOf(request);
            return BrizelQor.Setting(Handle, request);
        }

        // Sets a setting to a value from 0 to its maximum and returns what the library gives
        // back: the value as given, or the register read back.
        public int Set(int request, long value)
        {
            SettingRange setting = SettingOf(request);
            if (setting.Max == SettingRange.ReadOnly)
                throw new ArgumentException(setting.Name + " is read only; Get reads it",
                                            "request");
            if (value < 0 || value > setting.Max)
                throw new ArgumentOutOfRangeException("value", value,
                    setting.Name + " sets " + setting.Range + " (Get reads it)");
            return BrizelQor.Setting(Handle, request, (int)value);
        }

        // IOCTL_QUERY: 2 for QUERY_ITEMS, BOARD_TYPE for QUERY_BOARD_TYPE, -1 for any other item.
        public int Query(int item)
        {
            return BrizelQor.Setting(Handle, BrizelQor.IOCTL_QUERY, item);
        }

        // Resets the board's registers as its first open did.
        public void Initialize()
        {
            BrizelQor.Ioctl(Handle, BrizelQor.IOCTL_INITIALIZE);
        }

        // Blocks until an event of the masks, the time-out (NoTimeout: none) or a cancel.
        public WaitResult Wait(uint mainMask, uint boardMask, uint timeoutMs)
        {
            if ((mainMask & ~BrizelQor.WAIT_MAIN_ALL) != 0)
                throw OutOfRange("mainMask", mainMask,
                                 "main_mask takes bits of 0x7F (WAIT_MAIN_ALL)");
            if ((boardMask & ~BrizelQor.WAIT_BOARD_ALL) != 0)
                throw OutOfRange("boardMask", boardMask,
                                 "board_mask takes bits of 0x1FFFFFF (WAIT_BOARD_ALL)");
            if (mainMask == 0 && boardMask == 0)
                throw new ArgumentException("a wait needs an event in mainMask or boardMask");
            if (timeoutMs > BrizelQor.WAIT_TIMEOUT_MAX)
                throw new ArgumentOutOfRangeException("timeoutMs", timeoutMs,
                    "timeout_ms takes 0 (no time-out) to 3600000 (WAIT_TIMEOUT_MAX)");
            return new WaitResult(BrizelQor.Wait(Handle, mainMask, boardMask, timeoutMs));
        }

        // Ends the pending waits on this board whose masks meet these; their number.
        public uint WaitCancel(uint mainMask, uint boardMask)
        {
            return BrizelQor.WaitCancel(Handle, mainMask, boardMask);
        }

        // The number of pending waits on this board that these masks select.
        public uint WaitStatus(uint mainMask, uint boardMask)
        {
            return BrizelQor.WaitStatus(Handle, mainMask, boardMask);
        }

        static SettingRange SettingOf(int request)
        {
            SettingRange setting = SettingRange.Find(request);
            if (setting == null)
                throw new ArgumentException(
                    BrizelQor.RequestName(request) + " is not a setting; Get and Set take "
                    + SettingRange.Names(), "request");
            return setting;
        }

        static void CheckRegDef(uint regDef)
        {
            if ((regDef >> 21) != 0)
                throw OutOfRange("regDef", regDef, "a register definition has bits 21 to 31 clear"
                                 + " (BrizelQor.RegDef(space, size, offset), offset 0 to 0xFFFF)");
        }

        internal static ArgumentOutOfRangeException OutOfRange(string name, uint value,
                                                               string message)
        {
            return new ArgumentOutOfRangeException(name, "0x" + value.ToString("X"), message);
        }
    }

    // The Linux loader's own word on a library that did not load: Mono's exception names only
    // the library. Kept out of BrizelQor, whose declarations Load binds all at once, as Windows
    // has no libdl.
    static class LinuxLoaderCalls
    {
        const int RTLD_NOW = 2, RTLD_NOLOAD = 4;
        [DllImport("libdl.so.2")]
        static extern IntPtr dlopen(string path, int flags);
        [DllImport("libdl.so.2")]
        static extern IntPtr dlerror();
        [DllImport("libdl.so.2")]
        static extern IntPtr dlsym(IntPtr handle, string name);
        [DllImport("libdl.so.2")]
        static extern int dlclose(IntPtr handle);

        // A function of the PLX API library that the loaded library links: a lookup in the
        // library's handle searches the libraries it links too.
        public static IntPtr PlxSymbol(string name)
        {
            try {
                IntPtr library = dlopen("libbrizel_qor.so." + BrizelQor.VERSION_MAJOR,
                                        RTLD_NOW | RTLD_NOLOAD);
                if (library == IntPtr.Zero)
                    return IntPtr.Zero;
                IntPtr symbol = dlsym(library, name);
                dlclose(library); // the reference just taken; the process's own stays
                return symbol;
            } catch (DllNotFoundException) {
                return IntPtr.Zero;
            } catch (EntryPointNotFoundException) {
                return IntPtr.Zero;
            }
        }

        public static string Refusal(string path)
        {
            try {
                if (dlopen(path, RTLD_NOW) != IntPtr.Zero)
                    return null;
                return Marshal.PtrToStringAnsi(dlerror());
            } catch (DllNotFoundException) { // a C library without libdl.so.2
                return null;
            } catch (EntryPointNotFoundException) {
                return null;
            }
        }
    }

    // The module of this process that exports the PLX API, which the DLL imports from there.
    static class WindowsModuleCalls
    {
        [DllImport("kernel32.dll")]
        static extern IntPtr GetCurrentProcess();
        [DllImport("kernel32.dll")]
        static extern bool K32EnumProcessModules(IntPtr process, [Out] IntPtr[] modules, uint size,
                                                 out uint needed);
        [DllImport("kernel32.dll", CharSet = CharSet.Ansi, ExactSpelling = true)]
        static extern IntPtr GetProcAddress(IntPtr module, string name);

        public static IntPtr PlxSymbol(string name)
        {
            var modules = new IntPtr[1024];
            uint needed;
            if (!K32EnumProcessModules(GetCurrentProcess(), modules,
                                       (uint)(modules.Length * IntPtr.Size), out needed))
                return IntPtr.Zero;
            for (int i = 0; i < modules.Length && i < needed / IntPtr.Size; i++)
                if (modules[i] != IntPtr.Zero
                    && GetProcAddress(modules[i], "PlxPci_DeviceFind") != IntPtr.Zero)
                    return GetProcAddress(modules[i], name);
            return IntPtr.Zero;
        }
    }

    // The PLX API calls that a walk of the PCI devices and their BAR sizes take. The records
    // are byte arrays of the kit's sizes: the device key 40 bytes (bus, slot and function in
    // bytes 5 to 7), the BAR properties 28 (the size at byte 16); the device object holds the
    // kit's pointers, 16 of them.
    sealed class PlxApi
    {
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int ApiVersionCall(out byte major, out byte minor, out byte revision);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int DeviceFindCall([In, Out] byte[] key, ushort index);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int DeviceOpenCall([In, Out] byte[] key, [In, Out] IntPtr[] device);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int DeviceCloseCall([In, Out] IntPtr[] device);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int BarPropertiesCall([In, Out] IntPtr[] device, byte bar,
                                              [In, Out] byte[] prop);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate uint RegisterReadCall(byte bus, byte slot, byte function, ushort offset,
                                              out int status);

        public ApiVersionCall ApiVersion;
        public DeviceFindCall DeviceFind;
        public DeviceOpenCall DeviceOpen;
        public DeviceCloseCall DeviceClose;
        public BarPropertiesCall BarProperties;
        public RegisterReadCall RegisterRead;

        // The calls of the PLX API library that the loaded library is bound to, or null.
        public static PlxApi Find()
        {
            var api = new PlxApi();
            api.ApiVersion = (ApiVersionCall)Bind("PlxPci_ApiVersion", typeof(ApiVersionCall));
            api.DeviceFind = (DeviceFindCall)Bind("PlxPci_DeviceFind", typeof(DeviceFindCall));
            api.DeviceOpen = (DeviceOpenCall)Bind("PlxPci_DeviceOpen", typeof(DeviceOpenCall));
            api.DeviceClose = (DeviceCloseCall)Bind("PlxPci_DeviceClose", typeof(DeviceCloseCall));
            api.BarProperties = (BarPropertiesCall)Bind("PlxPci_PciBarProperties",
                                                        typeof(BarPropertiesCall));
            api.RegisterRead = (RegisterReadCall)Bind("PlxPci_PciRegisterRead",
                                                      typeof(RegisterReadCall));
            bool all = api.ApiVersion != null && api.DeviceFind != null && api.DeviceOpen != null
                && api.DeviceClose != null && api.BarProperties != null && api.RegisterRead != null;
            return all ? api : null;
        }

        static Delegate Bind(string name, Type type)
        {
            IntPtr f = BrizelQor.OnWindows ? WindowsModuleCalls.PlxSymbol(name)
                                           : LinuxLoaderCalls.PlxSymbol(name);
            return f == IntPtr.Zero ? null : Marshal.GetDelegateForFunctionPointer(f, type);
        }
    }

    // The PCI devices that the PLX API library reports and a board's place among them, found
    // as brizelctl finds them: the library's exports give no PCI location, so a board's place
    // is the one device whose configuration registers (IDs, BARs, subsystem) read as the
    // board's do through the library; assigned BARs hold bus addresses no two devices share.
    static class PciPlace
    {
        const int PlxOk = 512, PlxInvalidObject = 517, PlxVerMismatch = 518;
        const int Bars = 6, KeySize = 40, BarPropSize = 28, DeviceObjectWords = 16;
        // IDs, BAR0 to BAR5, subsystem: what tells devices apart.
        static readonly ushort[] ConfigOffsets = { 0x00, 0x10, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x2C };
        const int ConfigIds = 0, ConfigSubsystem = 7;

        internal sealed class Device
        {
            public int Index; // in the PLX driver's walk
            public byte Bus, Slot, Function;
            public uint[] Config;
            public int ReadStatus; // the PLX status of a failed configuration read, else 0

            public string Location // as lspci prints it
            {
                get { return string.Format("{0:X2}:{1:X2}.{2:X}", Bus, Slot, Function); }
            }
        }

        delegate uint ConfigReader(ushort offset, out int status);

        // The configuration registers by read, in the one order both readers use; null at the
        // first failure, whose status is given.
        static uint[] ReadConfig(ConfigReader read, out int status)
        {
            var config = new uint[ConfigOffsets.Length];
            status = 0;
            for (int i = 0; i < config.Length; i++) {
                config[i] = read(ConfigOffsets[i], out status);
                if (status != 0)
                    return null;
            }
            return config;
        }

        static byte[] AnyKey()
        {
            var key = new byte[KeySize];
            for (int i = 0; i < key.Length; i++)
                key[i] = 0xFF; // all 0xFF finds any device
            return key;
        }

        // Every device that the PLX driver reports, as the library's load walks them; null,
        // with the PLX status, when the walk is not complete. The devices are asked for only of
        // the one API version the library takes: another may lay its records out otherwise.
        static List<Device> Scan(PlxApi plx, out int status)
        {
            byte major, minor, revision;
            status = plx.ApiVersion(out major, out minor, out revision);
            if (status != PlxOk)
                return null;
            if (major != 7 || minor != 2 || revision != 5) {
                status = PlxVerMismatch;
                return null;
            }
            var devices = new List<Device>();
            for (int index = 0; index <= ushort.MaxValue; index++) {
                byte[] key = AnyKey();
                status = plx.DeviceFind(key, (ushort)index);
                if (status == PlxInvalidObject)
                    break;
                if (status != PlxOk)
                    return null;
                var d = new Device {
                    Index = index, Bus = key[5], Slot = key[6], Function = key[7] };
                d.Config = ReadConfig((ushort offset, out int read) => {
                    int plxStatus;
                    uint value = plx.RegisterRead(d.Bus, d.Slot, d.Function, offset, out plxStatus);
                    read = plxStatus == PlxOk ? 0 : plxStatus;
                    return value;
                }, out d.ReadStatus);
                devices.Add(d);
            }
            status = 0;
            return devices;
        }

        // The board's configuration registers through the library's register IOCTL; null, with
        // the library's status, when one does not read.
        static uint[] BoardConfig(int handle, out int status)
        {
            return ReadConfig((ushort offset, out int read) => {
                var req = new RegReq {
                    reg_def = BrizelQor.RegDef(BrizelQor.SPACE_PCI_CFG, 4, offset) };
                read = Math.Min(BrizelQor.brizel_qor_ioctl(handle, BrizelQor.IOCTL_REG_READ,
                                                           ref req), 0);
                return req.value;
            }, out status);
        }

        static bool SameConfig(uint[] a, uint[] b)
        {
            for (int i = 0; i < a.Length; i++)
                if (a[i] != b[i])
                    return false;
            return true;
        }

        // The one device that reads as the board does, or null and why it is not known.
        static Device Place(List<Device> devices, uint[] config, out string whyUnknown)
        {
            List<Device> alike = devices.FindAll(d => d.ReadStatus == 0
                                                      && SameConfig(d.Config, config));
            whyUnknown = null;
            if (alike.Count == 1)
                return alike[0];
            if (alike.Count == 0) {
                whyUnknown = "no PCI device that the PLX driver reports reads its IDs and BARs";
            } else {
                List<string> places = alike.ConvertAll(d => d.Location);
                whyUnknown = string.Join(", ", places.GetRange(0, places.Count - 1)) + " and "
                    + places[places.Count - 1] + " read the same IDs and BARs";
            }
            return null;
        }

        // The six BAR sizes that the PLX API library gives the library, or null.
        static uint[] BarSizes(PlxApi plx, Device device)
        {
            byte[] key = AnyKey();
            var dev = new IntPtr[DeviceObjectWords];
            int status = plx.DeviceFind(key, (ushort)device.Index);
            if (status == PlxOk)
                status = plx.DeviceOpen(key, dev);
            if (status != PlxOk)
                return null;
            var sizes = new uint[Bars];
            for (byte bar = 0; bar < Bars && status == PlxOk; bar++) {
                var prop = new byte[BarPropSize];
                status = plx.BarProperties(dev, bar, prop);
                sizes[bar] = BitConverter.ToUInt32(prop, 16);
            }
            int closed = plx.DeviceClose(dev);
            return status == PlxOk && closed == PlxOk ? sizes : null;
        }

        // The library maps BAR0 (the bridge's registers) and BAR2 (the board's), writes BAR2.
        static bool BarMapped(uint bar) { return bar == 0 || bar == 2; }
        const uint WritableBar = 2;
        const uint PciConfigSize = 256;

        // A register space's name, size in bytes and whether it is an I/O BAR; false where its
        // size is not known: a BAR's is the PLX API library's, read at the board's place.
        static bool Region(uint space, uint[] config, out string name, out uint size,
                           out bool io)
        {
            name = space == BrizelQor.SPACE_PCI_CFG ? "configuration space" : "BAR" + space;
            size = PciConfigSize;
            io = false;
            if (space == BrizelQor.SPACE_PCI_CFG)
                return true;
            PlxApi plx = PlxApi.Find();
            int status;
            List<Device> devices = plx == null ? null : Scan(plx, out status);
            string why;
            Device device = devices == null ? null : Place(devices, config, out why);
            uint[] sizes = device == null ? null : BarSizes(plx, device);
            if (sizes == null)
                return false;
            size = sizes[space];
            io = (config[1 + space] & 1) != 0;
            return true;
        }

        static string Hex(uint value) { return "0x" + value.ToString("X2"); }

        // Why the library refused a register definition with -22, in the words and the order
        // of brizelctl's explanation (the order of the library's own checks, so that the reason
        // given is the one that applied); null when that cannot be told, or when the board's
        // configuration space does not read through the handle either, so that the handle
        // may be what was refused.
        internal static string RegRefusal(int handle, uint regDef, bool store)
        {
            uint space = BrizelQor.RegDefSpace(regDef), size = BrizelQor.RegDefSize(regDef);
            uint offset = BrizelQor.RegDefOffset(regDef);
            int status;
            uint[] config = BoardConfig(handle, out status);
            if (config == null)
                return null;
            if (space == BrizelQor.SPACE_ALT)
                return "this board has no alternate space (space 7)";
            if ((regDef & 0xFFE00000u) != 0)
                return "bits 21..31 of a register definition must be 0";
            if (space != BrizelQor.SPACE_PCI_CFG && !BarMapped(space) && offset != 0)
                return "the library maps only BAR0 and BAR2, so BAR" + space
                    + " has no register beyond offset 0";
            string name;
            uint regionSize;
            bool io;
            if (!Region(space, config, out name, out regionSize, out io))
                return null;
            if (regionSize == 0)
                return name + " is not there: its size is 0";
            string end = " the end of " + name + ", which is " + regionSize
                + " bytes (offsets 0x00.." + Hex(regionSize - 1) + ")";
            if (offset >= regionSize)
                return "offset " + Hex(offset) + " lies beyond" + end;
            if (offset + size > regionSize)
                return "the " + size + " bytes at offset " + Hex(offset) + " reach beyond" + end;
            if ((size == 2 && (offset & 1) != 0) || (size == 4 && (offset & 3) != 0))
                return "a " + size + "-byte register must lie at an offset that is a multiple of "
                    + size + ", and " + Hex(offset) + " is not";
            if (store && space == BrizelQor.SPACE_PCI_CFG)
                return "configuration space is read only";
            if (store && space != WritableBar)
                return name + (space == 0 ? ", the bridge's registers," : "") + " is read only";
            if (io)
                return name + " is an I/O BAR, which the library does not access";
            if (size == 3 && space != BrizelQor.SPACE_PCI_CFG)
                return "a register in a BAR is 1, 2 or 4 bytes wide";
            if (size == 3)
                return "a 3-byte read of configuration space works at offsets up to 0xF9 and at"
                    + " 0xFC";
            return null;
        }

        internal static BoardListing[] List()
        {
            BrizelQor.InitOnce();
            PlxApi plx = PlxApi.Find();
            int status = 0;
            List<Device> devices = plx == null ? null : Scan(plx, out status);
            string unknown = devices != null ? null
                : plx == null ? "the PLX API library that the library is bound to is not found"
                                + " in this process"
                              : "the PLX driver did not list its devices (status " + status + ")";
            var listing = new List<BoardListing>();
            for (int index = 0; index < BrizelQor.MAX_BOARDS; index++) {
                int handle = BrizelQor.brizel_qor_open(index, 1, 1);
                if (handle == BrizelQor.E_NODEV)
                    break; // boards fill the registry from slot 0 without gaps
                if (handle == BrizelQor.E_BUSY) {
                    listing.Add(new BoardListing(index));
                    continue;
                }
                if (handle < 0)
                    throw BrizelException.FromStatus("brizel_qor_open", null, handle);
                uint[] config;
                int boardType;
                string why = unknown;
                Device place = null;
                try {
                    config = BoardConfig(handle, out status);
                    if (config == null)
                        throw BrizelException.FromStatus("brizel_qor_ioctl", "IOCTL_REG_READ",
                                                         status);
                    boardType = BrizelQor.Setting(handle, BrizelQor.IOCTL_QUERY,
                                                  BrizelQor.QUERY_BOARD_TYPE);
                    if (devices != null)
                        place = Place(devices, config, out why);
                } finally {
                    BrizelQor.Close(handle);
                }
                listing.Add(new BoardListing(index, place == null ? null : place.Location, why,
                                             config[ConfigIds], config[ConfigSubsystem], handle,
                                             boardType));
            }
            return listing.ToArray();
        }
    }

    // One board of BrizelQor.ListBoards(): its Index for Open, its PCI Location ("01:00.0",
    // bus:slot.function as lspci prints it; null when not known, and LocationUnknown says
    // why), its IDs from its configuration space, the Handle that its opens give and its
    // BoardType (BOARD_TYPE). A board that this process holds open without sharing is Busy,
    // with nothing read but its index.
    public sealed class BoardListing
    {
        public readonly int Index;
        public readonly string Location;
        public readonly string LocationUnknown;
        public readonly ushort VendorId, DeviceId, SubsystemVendorId, SubsystemId;
        public readonly int Handle;
        public readonly int BoardType;
        public readonly bool Busy;

        internal BoardListing(int index)
        {
            Index = index;
            Busy = true;
            LocationUnknown = "open without sharing, so not read";
        }

        internal BoardListing(int index, string location, string locationUnknown, uint ids,
                              uint subsystem, int handle, int boardType)
        {
            Index = index;
            Location = location;
            LocationUnknown = locationUnknown;
            VendorId = (ushort)ids;
            DeviceId = (ushort)(ids >> 16);
            SubsystemVendorId = (ushort)subsystem;
            SubsystemId = (ushort)(subsystem >> 16);
            Handle = handle;
            BoardType = boardType;
        }

        public override string ToString()
        {
            if (Busy)
                return string.Format("board {0}: busy, {1}", Index, LocationUnknown);
            return string.Format(
                "board {0} at {1}: {2:X4}:{3:X4}, subsystem {4:X4}:{5:X4}, handle 0x{6:X4},"
                + " type 0x{7:X2}", Index, Location ?? "? (" + LocationUnknown + ")", VendorId,
                DeviceId, SubsystemVendorId, SubsystemId, Handle, BoardType);
        }
    }

    // A get-or-set service: GET reads it, 0 to Max sets it; the output-only register sets none.
    sealed class SettingRange
    {
        public const int ReadOnly = -1;
        public readonly int Request;
        public readonly int Max;

        SettingRange(int request, int max)
        {
            Request = request;
            Max = max;
        }

        static readonly SettingRange[] All = {
            new SettingRange(BrizelQor.IOCTL_TIME_COUNT, 0xFFFFFF),
            new SettingRange(BrizelQor.IOCTL_REG_14, 0xFFFFFF),
            new SettingRange(BrizelQor.IOCTL_EVENT_STATUS, 0xFFFFFF),
            new SettingRange(BrizelQor.IOCTL_TIME_MS, 2000),
            new SettingRange(BrizelQor.IOCTL_TIME_US, 2000000),
            new SettingRange(BrizelQor.IOCTL_EVENT_ENABLE, (int)BrizelQor.WAIT_BOARD_ALL),
            new SettingRange(BrizelQor.IOCTL_CONTROL_BIT7, 1),
            new SettingRange(BrizelQor.IOCTL_REG_04, ReadOnly),
            new SettingRange(BrizelQor.IOCTL_REG_0C, 0xFFFF),
            new SettingRange(BrizelQor.IOCTL_REG_1C, 0xFF),
        };

        public static SettingRange Find(int request)
        {
            foreach (SettingRange s in All)
                if (s.Request == request)
                    return s;
            return null;
        }

        public static string Names()
        {
            var names = new List<string>();
            foreach (SettingRange s in All)
                names.Add(s.Name);
            return string.Join(", ", names);
        }

        public string Name { get { return BrizelQor.RequestName(Request); } }

        // Masks and register fields are all ones and read best in hexadecimal, times in decimal.
        public string Range
        {
            get {
                if (Max == 1)
                    return "0 or 1";
                bool allOnes = (Max & (Max + 1)) == 0;
                return "0 to " + (allOnes ? "0x" + Max.ToString("X") : Max.ToString());
            }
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

        // The board mask bit of channel n, 0 to 23; the control event is WAIT_BOARD_CONTROL.
        public static uint WaitBoardChannel(int n)
        {
            if (n < 0 || n >= Channels)
                throw new ArgumentOutOfRangeException("n", n, string.Format(
                    "channel {0} is out of range: takes 0 to {1}", n, Channels - 1));
            return 1u << n;
        }
        const int Channels = 24; // channels 0..23 in bits 0..23; bit 24 is the control event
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
            "PLX_STATUS_LOW_POWER", "PLX_STATUS_IN_USE", "PLX_STATUS_DISABLED",
            "PLX_STATUS_PENDING", "PLX_STATUS_NOT_FOUND", "PLX_STATUS_INVALID_STATE",
            "PLX_STATUS_BUFF_TOO_SMALL", "PLX_STATUS_RSVD_LAST_ERROR"};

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

        // ---- names of requests and registers, for messages ----
        public static string RequestName(int request)
        {
            switch (request) {
            case IOCTL_REG_READ: return nameof(IOCTL_REG_READ);
            case IOCTL_REG_WRITE: return nameof(IOCTL_REG_WRITE);
            case IOCTL_REG_MODIFY: return nameof(IOCTL_REG_MODIFY);
            case IOCTL_QUERY: return nameof(IOCTL_QUERY);
            case IOCTL_INITIALIZE: return nameof(IOCTL_INITIALIZE);
            case IOCTL_TIME_COUNT: return nameof(IOCTL_TIME_COUNT);
            case IOCTL_REG_14: return nameof(IOCTL_REG_14);
            case IOCTL_EVENT_STATUS: return nameof(IOCTL_EVENT_STATUS);
            case IOCTL_TIME_MS: return nameof(IOCTL_TIME_MS);
            case IOCTL_TIME_US: return nameof(IOCTL_TIME_US);
            case IOCTL_EVENT_ENABLE: return nameof(IOCTL_EVENT_ENABLE);
            case IOCTL_CONTROL_BIT7: return nameof(IOCTL_CONTROL_BIT7);
            case IOCTL_REG_04: return nameof(IOCTL_REG_04);
            case IOCTL_REG_0C: return nameof(IOCTL_REG_0C);
            case IOCTL_REG_1C: return nameof(IOCTL_REG_1C);
            case IOCTL_WAIT_EVENT: return nameof(IOCTL_WAIT_EVENT);
            case IOCTL_WAIT_CANCEL: return nameof(IOCTL_WAIT_CANCEL);
            case IOCTL_WAIT_STATUS: return nameof(IOCTL_WAIT_STATUS);
            default: return "request 0x" + request.ToString("X8");
            }
        }

        // "REG_0C", "CFG_VENDOR_ID", or the definition in hexadecimal.
        public static string RegName(uint regDef)
        {
            switch (regDef) {
            case REG_CONTROL: return nameof(REG_CONTROL);
            case REG_04: return nameof(REG_04);
            case REG_EVENT_STATUS: return nameof(REG_EVENT_STATUS);
            case REG_0C: return nameof(REG_0C);
            case REG_EVENT_ENABLE: return nameof(REG_EVENT_ENABLE);
            case REG_14: return nameof(REG_14);
            case REG_TIME_COUNT: return nameof(REG_TIME_COUNT);
            case REG_1C: return nameof(REG_1C);
            case CFG_VENDOR_ID: return nameof(CFG_VENDOR_ID);
            case CFG_DEVICE_ID: return nameof(CFG_DEVICE_ID);
            case CFG_SUBSYS_VENDOR_ID: return nameof(CFG_SUBSYS_VENDOR_ID);
            case CFG_SUBSYS_ID: return nameof(CFG_SUBSYS_ID);
            default: return "reg_def 0x" + regDef.ToString("X3");
            }
        }

        // ---- loading: a library that is missing or of the other bitness ----
        const string DllName = Library + ".dll";
        static volatile bool loaded;
        static volatile bool initialized;
        static readonly object initLock = new object(); // init runs beside no other call

        internal static int ProcessBits { get { return 8 * IntPtr.Size; } }

        // What a report of a failed load says of the platform's loader.
        internal sealed class Loader
        {
            public readonly string File;         // the name DllImport("brizel_qor") looks for
            public readonly string PathVariable; // the search path a user sets
            public readonly string Searched;     // where the loader looks, in its order
            public readonly string Imports;      // what the library needs beside it
            public readonly Func<int, string> Needs; // the library a process of this bitness needs
            public readonly Func<string, int> Bits;
            public readonly Func<IEnumerable<string>> Dirs;
            public readonly Func<string, string> Refusal; // why the loader refuses a file, or null

            public Loader(string file, string pathVariable, string searched, string imports,
                          Func<int, string> needs, Func<string, int> bits,
                          Func<IEnumerable<string>> dirs, Func<string, string> refusal)
            {
                File = file;
                PathVariable = pathVariable;
                Searched = searched;
                Imports = imports;
                Needs = needs;
                Bits = bits;
                Dirs = dirs;
                Refusal = refusal;
            }
        }

        internal static readonly Loader WindowsLoader = new Loader(
            DllName, "PATH",
            "beside the program, in the system directory, the current directory and on PATH",
            "the PLX API library it imports (plxsim.dll, or the PLX kit's) beside it",
            bits => string.Format("the {0}-bit {1} ({2})", bits, DllName, WindowsPackage(bits)),
            ImageBits, WindowsSearchDirs, path => null); // .NET's message has the reason
        internal static readonly Loader LinuxLoader = new Loader(
            "lib" + Library + ".so", "LD_LIBRARY_PATH",
            "beside the program, on LD_LIBRARY_PATH and in the system's library directories",
            "the PLX API library it links (libplxsim.so, or the PLX kit's) on its run path or"
            + " LD_LIBRARY_PATH; ldd names what is missing",
            bits => string.Format("the {0}-bit lib{1}.so", bits, Library),
            ElfBits, LinuxSearchDirs, LinuxLoaderCalls.Refusal);

        internal static bool OnWindows
        {
            get { return Environment.OSVersion.Platform == PlatformID.Win32NT; }
        }

        // Loads the library and binds the declarations above without calling any. The helpers
        // call it first; a program that calls the declarations itself calls it before them to
        // get the same report of a library that is missing or of the other bitness.
        public static void Load()
        {
            if (loaded)
                return;
            try {
                Marshal.PrelinkAll(typeof(BrizelQor));
            } catch (BadImageFormatException e) {
                if (!OnWindows)
                    throw;
                throw WrongBitness(e, WindowsSearchDirs(), ProcessBits);
            } catch (DllNotFoundException e) {
                Loader loader = OnWindows ? WindowsLoader : LinuxLoader;
                throw NotFound(e, loader, loader.Dirs(), ProcessBits);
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

        // The class of an ELF file, from its identification bytes: 32, 64, or 0 for anything
        // else. The loader skips a library of the other class on its path without a word.
        internal static int ElfBits(string path)
        {
            try {
                using (var file = new FileStream(path, FileMode.Open, FileAccess.Read,
                                                 FileShare.ReadWrite))
                using (var ident = new BinaryReader(file)) {
                    if (ident.ReadUInt32() != 0x464C457F) // "\x7FELF"
                        return 0;
                    switch (ident.ReadByte()) {
                    case 1: return 32;
                    case 2: return 64;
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

        // Where the loader looks for the library, in its order, as far as a report needs to know.
        static IEnumerable<string> WindowsSearchDirs()
        {
            yield return AppDomain.CurrentDomain.BaseDirectory;
            string assembly = typeof(BrizelQor).Assembly.Location; // "" when loaded from bytes
            if (assembly != "")
                yield return Path.GetDirectoryName(assembly);
            yield return Environment.SystemDirectory;
            yield return Environment.CurrentDirectory;
            foreach (string dir in PathDirs("PATH"))
                yield return dir;
        }

        static IEnumerable<string> LinuxSearchDirs()
        {
            yield return AppDomain.CurrentDomain.BaseDirectory;
            string assembly = typeof(BrizelQor).Assembly.Location;
            if (assembly != "")
                yield return Path.GetDirectoryName(assembly);
            foreach (string dir in PathDirs("LD_LIBRARY_PATH"))
                yield return dir;
        }

        static string[] PathDirs(string variable)
        {
            return (Environment.GetEnvironmentVariable(variable) ?? "").Split(Path.PathSeparator);
        }

        // The first file of this name in dirs, the one the loader took, or null.
        static string FindLibrary(string name, IEnumerable<string> dirs)
        {
            foreach (string dir in dirs) {
                if (string.IsNullOrEmpty(dir))
                    continue;
                string path;
                try {
                    path = Path.Combine(dir, name);
                } catch (ArgumentException) { // a path entry the loader cannot use either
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
            string found = FindLibrary(DllName, dirs);
            string problem = found == null ? null : BitnessProblem(found, processBits);
            if (problem == null)
                problem = string.Format(
                    "{0} This {1}-bit process needs the {1}-bit {2} ({3}) with the PLX API library"
                    + " of the same bitness beside it.",
                    e.Message, processBits, DllName, WindowsPackage(processBits));
            return new BadImageFormatException(problem, e);
        }

        // The report of a library the loader did not load: none found where it looks, one of
        // the other bitness (which a Linux loader passes over), or one that needs a library
        // it cannot find.
        internal static DllNotFoundException NotFound(
            DllNotFoundException e, Loader loader, IEnumerable<string> dirs, int processBits)
        {
            string needs = loader.Needs(processBits);
            string found = FindLibrary(loader.File, dirs);
            if (found != null)
                found = Path.GetFullPath(found);
            string message;
            if (found == null) {
                message = string.Format(
                    "{0} not found: this {1}-bit process looked for it {2}. Add the directory that"
                    + " holds {3} to {4}, or put it beside the program ({5}).",
                    loader.File, processBits, loader.Searched, needs, loader.PathVariable,
                    AppDomain.CurrentDomain.BaseDirectory);
            } else {
                int bits = loader.Bits(found);
                if (bits != 0 && bits != processBits)
                    message = string.Format(
                        "{0} is the {1}-bit library; this {2}-bit process needs {3}: add the"
                        + " directory that holds it to {4}.",
                        found, bits, processBits, needs, loader.PathVariable);
                else
                    message = string.Format(
                        "{0} did not load ({1}): this {2}-bit process needs it with {3}.",
                        found, loader.Refusal(found) ?? e.Message, processBits, loader.Imports);
            }
            return new DllNotFoundException(message, e);
        }

        // ---- helpers that throw on a negative status ----
        static int Check(string function, int status)
        {
            if (status < 0)
                throw BrizelException.FromStatus(function, null, status);
            return status;
        }

        static int CheckIoctl(int request, int status)
        {
            if (status < 0)
                throw BrizelException.FromStatus("brizel_qor_ioctl", RequestName(request), status,
                                                 IoctlHint(request, status));
            return status;
        }

        // A -22 says why the library refused the definition, as far as the board's place and
        // BARs tell (PciPlace.RegRefusal).
        static void CheckReg(int handle, int request, uint regDef, int status)
        {
            if (status >= 0)
                return;
            string why = status == E_INVAL
                ? PciPlace.RegRefusal(handle, regDef, request != IOCTL_REG_READ) : null;
            throw BrizelException.FromStatus("brizel_qor_ioctl", RequestName(request), status,
                                             why == null ? RegName(regDef)
                                                         : RegName(regDef) + ": " + why);
        }

        // A value or mask no wider than the register: the library writes only the register's
        // low bytes and would drop the rest silently.
        static void CheckFits(uint regDef, string name, uint value)
        {
            uint bits = 8 * RegDefSize(regDef);
            uint max = bits == 32 ? uint.MaxValue : (1u << (int)bits) - 1;
            if (value > max)
                throw Board.OutOfRange(name, value, string.Format(
                    "{0} 0x{1:X} does not fit {2} ({3} bits): takes 0 to 0x{4:X}", name, value,
                    RegName(regDef), bits, max));
        }

        // What the library accepts, for a refused value the binding knows the range of.
        static string IoctlHint(int request, int status)
        {
            if (status != E_INVAL)
                return null;
            if (request == IOCTL_WAIT_EVENT)
                return "a wait takes main_mask within 0x7F, board_mask within 0x1FFFFFF, one event"
                    + " at least, timeout_ms 0 to 3600000, and 0 in the other fields";
            SettingRange setting = SettingRange.Find(request);
            if (setting == null || setting.Max == SettingRange.ReadOnly)
                return null;
            return setting.Name + " takes GET (-1) or " + setting.Range;
        }

        static string OpenHint(int index, int status)
        {
            switch (status) {
            case E_NODEV:
                return initialized
                    ? "no board at index " + index + " (BrizelQor.Info() lists the boards)"
                    : "BrizelQor.Init() has not run in this process; call it once before opening";
            case E_BUSY:
                return "board " + index + " is open; both opens must share it";
            case E_INVAL:
                return "index is -1 (INFO_INDEX) or a board index 0 to 31";
            case E_FAULT:
                return "open_ref must not be 0";
            default:
                return null;
            }
        }

        public static void Init()
        {
            lock (initLock) {
                Load();
                Check("brizel_qor_init", brizel_qor_init());
                initialized = true;
            }
        }

        // Init unless it succeeded already: what Board and ListBoards run first.
        internal static void InitOnce()
        {
            lock (initLock) {
                if (!initialized)
                    Init();
            }
        }

        // open_ref must not be 0.
        public static int Open(int index, int share = 0, int openRef = 1)
        {
            Load();
            int status = brizel_qor_open(index, share, openRef);
            if (status < 0)
                throw BrizelException.FromStatus("brizel_qor_open", null, status,
                                                 OpenHint(index, status));
            return status;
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

        // The boards that Init kept, in index order, as `brizelctl list` shows them: index, PCI
        // location, IDs, handle and type. Runs Init first, as Board does; each board is opened
        // shared for its entry and closed again.
        public static BoardListing[] ListBoards()
        {
            return PciPlace.List();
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
            CheckReg(handle, IOCTL_REG_READ, regDef,
                     brizel_qor_ioctl(handle, IOCTL_REG_READ, ref req));
            return req.value;
        }

        // A value wider than the register (its definition's size) is refused.
        public static void RegWrite(int handle, uint regDef, uint value)
        {
            CheckFits(regDef, "value", value);
            Load();
            RegReq req = new RegReq { reg_def = regDef, value = value };
            CheckReg(handle, IOCTL_REG_WRITE, regDef,
                     brizel_qor_ioctl(handle, IOCTL_REG_WRITE, ref req));
        }

        public static void RegModify(int handle, uint regDef, uint value, uint mask)
        {
            CheckFits(regDef, "value", value);
            CheckFits(regDef, "mask", mask);
            Load();
            RegReq req = new RegReq { reg_def = regDef, value = value, mask = mask };
            CheckReg(handle, IOCTL_REG_MODIFY, regDef,
                     brizel_qor_ioctl(handle, IOCTL_REG_MODIFY, ref req));
        }

        // A get-or-set service (IOCTL_TIME_US, IOCTL_EVENT_ENABLE ...): GET reads the
        // setting, any accepted value sets it; returns what the block holds afterwards.
        // Board.Set checks the value first.
        public static int Setting(int handle, int request, int value = GET)
        {
            Load();
            CheckIoctl(request, brizel_qor_ioctl(handle, request, ref value));
            return value;
        }

        // Requests without a block, such as IOCTL_INITIALIZE.
        public static void Ioctl(int handle, int request)
        {
            Load();
            CheckIoctl(request, brizel_qor_ioctl(handle, request, IntPtr.Zero));
        }

        // Blocks until an event of the masks, the time-out (0: none) or a cancel; the
        // result tells which in flags, the events in the masks, the elapsed ms in timeout_ms.
        public static WaitReq Wait(int handle, uint mainMask, uint boardMask, uint timeoutMs)
        {
            Load();
            WaitReq req = new WaitReq {
                main_mask = mainMask, board_mask = boardMask, timeout_ms = timeoutMs };
            CheckIoctl(IOCTL_WAIT_EVENT, brizel_qor_ioctl(handle, IOCTL_WAIT_EVENT, ref req));
            return req;
        }

        // Ends the pending waits whose masks meet these; their number.
        public static uint WaitCancel(int handle, uint mainMask, uint boardMask)
        {
            Load();
            WaitReq req = new WaitReq { main_mask = mainMask, board_mask = boardMask };
            CheckIoctl(IOCTL_WAIT_CANCEL, brizel_qor_ioctl(handle, IOCTL_WAIT_CANCEL, ref req));
            return req.count;
        }

        // The number of pending waits these masks select.
        public static uint WaitStatus(int handle, uint mainMask, uint boardMask)
        {
            Load();
            WaitReq req = new WaitReq { main_mask = mainMask, board_mask = boardMask };
            CheckIoctl(IOCTL_WAIT_STATUS, brizel_qor_ioctl(handle, IOCTL_WAIT_STATUS, ref req));
            return req.count;
        }
    }
}
