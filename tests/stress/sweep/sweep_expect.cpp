#include "tests/stress/sweep/sweep_expect.h"

#include <stdio.h>

namespace {

const uint32_t WAIT_LONG_MS = 30000; // ended by the event long before
const uint32_t WAIT_SHORT_MS = 50;   // nothing can end it but its time-out
// A wake that cannot signal the waiter: the waiter sleeps until its time-out.
const uint32_t WAIT_UNSIGNALLED_MS = 3000;

const char PLX_CODE[] = "Error Code: 513 (0x201, PLX_STATUS_FAILED)";
const char WIN_CODE[] = "Error Code: 0x8"; // the injected kernel error
const char TIMEOUT_CODE[] = "Error Code: 0x5B4"; // the boost gave up waiting
const char LIB[] = "Driver DLL (QOR) ";
const char VERSION[] = "version 8.4.91.0";
const int32_t LOCK_FAILED = -999; // a wait that returned WAIT_FAILED

std::string fmt(const char *format, long value)
{
    char text[128];
    snprintf(text, sizeof text, format, value);
    return text;
}

struct site {
    int kind;
    int n;
    int step;
    int ordinal;                     // which call of the kind in its step
    const plxsim_trace_entry *entry; // the PLX call as the clean run made it
};

void plx_report(sw_expect *e, const std::string &message, int kind)
{
    e->texts.push_back({false, message, plxsim_call_name(kind), PLX_CODE});
}

void win_report(sw_expect *e, const std::string &message, const char *function,
                const char *code = WIN_CODE)
{
    e->texts.push_back({false, message, function, code});
}

void line(sw_expect *e, const std::string &text, bool console = false)
{
    e->texts.push_back({console, text, "", ""});
}

void load_fails(sw_expect *e, bool console = false)
{
    e->status[SW_INIT] = -19;
    line(e, "No devices loaded.", console);
    line(e, std::string(LIB) + "load failure: " + VERSION, console);
}

void attach_fails(sw_expect *e, int32_t status)
{
    e->texts.push_back({false, "Failed to add device (index 0).", "zmr_init_dev_create",
                        fmt("Error Code: %ld", status)});
    load_fails(e);
}

void wait_not_delivered(sw_expect *e)
{
    e->plan = sw_plan{false, WAIT_SHORT_MS, false};
    e->wait_flags = BRIZEL_WAIT_TIMEOUT;
}

void once(sw_expect *e, const char *message, const char *function, const char *after,
          const char *code = WIN_CODE)
{
    win_report(e, message, function, code);
    line(e, "This error is reported only once per application.");
    if (after)
        line(e, after);
}

// The lines that the log's own lock failure sends to the standard output.
void log_lock_fails(sw_expect *e, const std::string &text)
{
    e->texts.push_back(
        {true, "Semaphore lock failure.", "WaitForSingleObject", "Error Code: 0xFFFFFFFF"});
    line(e, fmt("#. os_printf: os_sem_lock() failure: error code %ld", LOCK_FAILED), true);
    line(e, text, true);
    e->not_logged.push_back(text);
}

void device_lock_fails(sw_expect *e, int step)
{
    e->texts.push_back(
        {true, "Semaphore lock failure.", "WaitForSingleObject", "Error Code: 0xFFFFFFFF"});
    e->status[step] = LOCK_FAILED;
}

bool plx_expect(const site &s, sw_expect *e)
{
    const plxsim_trace_entry &c = *s.entry;
    switch (s.kind) {
    case PLXSIM_API_VERSION:
        plx_report(e, "Version retrieval failure.", s.kind);
        load_fails(e);
        return true;
    case PLXSIM_DEVICE_FIND:
        plx_report(e, fmt("Device enumeration error (index %ld).", (long)c.arg0), s.kind);
        // Once the board is in, a find failure no longer decides the load.
        if (c.arg0 == 0)
            load_fails(e);
        return true;
    case PLXSIM_DEVICE_OPEN:
        // The board's failure gives its slot to the foreign device.
        plx_report(e, fmt("Pre-open failure on index %ld.", (long)c.dev), s.kind);
        if (c.dev == 0)
            load_fails(e);
        return true;
    case PLXSIM_DEVICE_CLOSE:
        plx_report(e, fmt("Post-close failure on device %ld.", (long)c.dev), s.kind);
        e->open_objects = 1;
        return true;
    case PLXSIM_PCI_REGISTER_READ:
        // Reported, and the all-ones value the bus gave is used.
        plx_report(e, fmt("PCI register read failure at offset 0x%lX.", (long)c.arg0), s.kind);
        if (c.dev != 0)
            return true;
        if (c.arg0 == 0x10 || c.arg0 == 0x18) {
            int bar = (int)(c.arg0 - 0x10) / 4;
            line(e, fmt("#. _bar_io_acquire: BAR%ld is I/O mapped, but should be memory mapped.",
                        bar));
            line(e, fmt("brizel: BAR%ld access error.", bar));
            attach_fails(e, -22);
        } else if (c.arg0 == 0x00 && s.ordinal > 4) {
            line(e, "#. zmr_endian_init: PLX device not supported: 0xFFFF)");
            attach_fails(e, -130);
        } else if (c.arg0 == 0x00 || c.arg0 == 0x2C) {
            load_fails(e); // identities unreadable: not ours, skipped silently
        } else if (c.arg0 < 0x14 || c.arg0 > 0x24) {
            return false;
        }
        return true;
    case PLXSIM_PCI_BAR_PROPERTIES:
        plx_report(e, fmt("BAR%ld access failure.", (long)c.arg0), s.kind);
        line(e, fmt("brizel: BAR%ld access error.", (long)c.arg0));
        attach_fails(e, -SW_PLX_FAILURE);
        return true;
    case PLXSIM_PCI_BAR_MAP:
        plx_report(e, fmt("#. _bar_mem_acquire(): BAR%ld mapping failure.", (long)c.arg0), s.kind);
        line(e, fmt("brizel: BAR%ld access error.", (long)c.arg0));
        attach_fails(e, -SW_PLX_FAILURE);
        return true;
    case PLXSIM_PCI_BAR_UNMAP:
        plx_report(e, fmt("BAR%ld unmapping failure.", (long)c.arg0), s.kind);
        e->mapped_bars = 1;
        return true;
    case PLXSIM_INTERRUPT_ENABLE:
        if (s.step == SW_OPEN || s.step == SW_WAIT) {
            // The bridge's sources: the open's and the thread's enables
            // overlap, and one of them is enough.
            plx_report(e, "Interrupt enable failure on device 0.", s.kind);
        } else if (s.step == SW_ENABLE) {
            plx_report(e, "Local interrupt enable failure on device 0.", s.kind);
            e->status[SW_ENABLE] = -SW_PLX_FAILURE;
        } else if (s.step == SW_TIME) {
            // Ignored by the time count, and the local interrupt stays off.
            plx_report(e, "Local interrupt enable failure on device 0.", s.kind);
            wait_not_delivered(e);
        } else {
            return false;
        }
        return true;
    case PLXSIM_INTERRUPT_DISABLE:
        if (s.step == SW_ENABLE) {
            plx_report(e, "Local interrupt disable failure on device 0.", s.kind);
            e->status[SW_ENABLE] = -SW_PLX_FAILURE;
        } else if (s.step == SW_TIME) {
            plx_report(e, "Local interrupt disable failure on device 0.", s.kind);
        } else {
            plx_report(e, "Interrupt disable failure on device 0.", s.kind);
        }
        return true;
    case PLXSIM_NOTIFICATION_REGISTER_FOR:
        plx_report(e, "Interrupt notification request failure on device 0.", s.kind);
        e->status[SW_OPEN] = -SW_PLX_FAILURE;
        return true;
    case PLXSIM_NOTIFICATION_WAIT:
        // The thread reports and waits again; the first wait is the one the
        // event ends, so its retry is what works again.
        // A single failure that the next call mends says no more.
        plx_report(e, "Notification wait failure on device 0.", s.kind);
        return s.n <= 2;
    case PLXSIM_NOTIFICATION_STATUS:
        // The local interrupt is a level: the retry sees it again.
        plx_report(e, "Notification status failure on device 0.", s.kind);
        return true;
    case PLXSIM_NOTIFICATION_CANCEL:
        // The thread stays in its wait; the close gives up on it and the
        // unload's own cancel ends it.
        plx_report(e, "Interrupt notification calcel failure on index 0.", s.kind);
        e->texts.push_back({false, "Interrupt thread did not end on device 0.", "irq_thread_stop",
                            "Error Code: -138"});
        return true;
    default:
        return false;
    }
}

// Which boost call a kernel call is: the raise's, or the restore's. Every
// entry call raises first and restores last; the interrupt thread raises
// inside the open and restores inside the close.
bool boost_raise_site(const site &s)
{
    if (s.step == SW_OPEN)
        return s.ordinal <= 2;
    return s.ordinal == 1;
}

bool kernel_expect(const site &s, sw_expect *e)
{
    switch (s.kind - SW_PLX_KINDS) {
    case OS_FAULT_TIME_BEGIN_PERIOD:
        // The log's own request is not reported.
        if (s.step != SW_INIT)
            once(e, "Failure setting time slice to 1ms.", "timeBeginPeriod", nullptr);
        return true;
    case OS_FAULT_TIME_END_PERIOD:
        if (s.step != SW_UNLOAD)
            once(e, "Failure restoring time slice from 1ms.", "timeEndPeriod", nullptr);
        return true;
    case OS_FAULT_GET_THREAD_PRIORITY:
        once(e, "Failure reading thread's priority.", "GetThreadPriority",
             "Current priority will not be restored.");
        return true;
    case OS_FAULT_SET_THREAD_PRIORITY:
        if (boost_raise_site(s))
            once(e, "Failure adjusting thread's priority to Time Critical.", "SetThreadPriority",
                 "Driver performance may be degraded.");
        else
            once(e, "Failure restoring thread's priority.", "SetThreadPriority",
                 "System performance may be affected.");
        return true;
    case OS_FAULT_GET_PRIORITY_CLASS:
        // The unread class is still written back, which the system refuses.
        once(e, "Failure getting thread's priority class.", "GetPriorityClass",
             "Thread's starting priority class will not be restored.");
        e->texts.push_back(
            {false, "Failure restoring process priority class.", "SetPriorityClass", ""});
        line(e, "System performance may be affected.");
        return true;
    case OS_FAULT_SET_PRIORITY_CLASS:
        if (s.step == SW_OPEN)
            once(e, "Failure adjusting thread's priority class to High.", "SetPriorityClass",
                 "Driver performance may be degraded.");
        else
            once(e, "Failure restoring process priority class.", "SetPriorityClass",
                 "System performance may be affected.");
        return true;
    case OS_FAULT_CREATE_SEMAPHORE:
        if (s.step == SW_INIT && s.ordinal == 1) {
            // The log's semaphore: no log, everything on the console.
            e->texts.push_back({true, "Semaphore creation failure.", "CreateSemaphore", WIN_CODE});
            load_fails(e, true);
        } else if (s.step == SW_INIT) {
            win_report(e, "Semaphore creation failure.", "CreateSemaphore");
            attach_fails(e, -1008);
        } else {
            // The interrupt thread's start and end signals.
            win_report(e, "Semaphore qty creation failure.", "CreateSemaphore");
            e->status[SW_OPEN] = -1008;
        }
        return true;
    case OS_FAULT_CREATE_MUTEX:
        win_report(e, "Mutex creation failure.", "CreateMutex");
        attach_fails(e, -1008);
        return true;
    case OS_FAULT_CREATE_EVENT:
        // Without an event the wait returns at once.
        win_report(e, "Event creation failure.", "CreateEvent");
        wait_not_delivered(e);
        e->plan.wait_timeout_ms = WAIT_LONG_MS;
        return true;
    case OS_FAULT_SET_EVENT:
        // The wake counts, but only the time-out ends the sleep.
        win_report(e, "Event resume error.", "SetEvent");
        e->plan.wait_timeout_ms = WAIT_UNSIGNALLED_MS;
        return true;
    case OS_FAULT_SEM_WAIT: {
        static const char *const init_lines[] = {"loading: ", "Device loaded:  BRIZEL",
                                                 "loaded:  "};
        static const char *const unload_lines[] = {"unloading: ", "unloaded:  "};
        if (s.step == SW_INIT && s.ordinal <= 3) {
            std::string text = s.ordinal == 2
                                   ? init_lines[1]
                                   : std::string(LIB) + init_lines[s.ordinal - 1] + VERSION;
            log_lock_fails(e, text);
        } else if (s.step == SW_UNLOAD && s.ordinal <= 2) {
            log_lock_fails(e, std::string(LIB) + unload_lines[s.ordinal - 1] + VERSION);
        } else if (s.step == SW_WAIT && s.ordinal == 2) {
            // Taking the device semaphore back after the wait: ignored.
            device_lock_fails(e, SW_WAIT);
            e->status[SW_WAIT] = 0;
        } else if (s.step == SW_CLOSE && s.ordinal == 2) {
            // The interrupt thread's end signal: the stop goes on.
            device_lock_fails(e, SW_CLOSE);
            e->status[SW_CLOSE] = 0;
        } else if (s.step == SW_OPEN && s.ordinal == 2) {
            // The thread's start signal: the thread is stopped, the open fails.
            device_lock_fails(e, SW_OPEN);
        } else if (s.step >= SW_OPEN && s.step <= SW_CLOSE && s.ordinal == 1) {
            // The device semaphore: nothing else happens; a close that
            // could not count leaves the board to the unload.
            device_lock_fails(e, s.step);
            if (s.step == SW_WRITE)
                e->read_value = 0; // as the open's reset left it
            if (s.step == SW_ENABLE)
                wait_not_delivered(e); // the channel was never enabled
        } else {
            return false;
        }
        return true;
    }
    case OS_FAULT_EVENT_WAIT:
        win_report(e, "Event wait error.  Expected 0x0. Received 0xFFFFFFFF.",
                   "WaitForSingleObject");
        wait_not_delivered(e);
        e->plan.wait_timeout_ms = WAIT_LONG_MS;
        return true;
    case OS_FAULT_MALLOC:
        if (s.step == SW_INIT) {
            e->texts.push_back({false, "Memory allocation error (# bytes).", "os_mem_data_alloc",
                                "Error Code: 14"});
            // The board's record first; the foreign device's comes after the
            // board is in.
            if (s.ordinal == 1)
                load_fails(e);
        } else {
            line(e, "os_thread_create(): malloc(16) returned NULL (errno = 12).");
            e->status[SW_OPEN] = -12;
        }
        return true;
    case OS_FAULT_BEGIN_THREAD:
        line(e, "os_thread_create(): _beginthreadex() returned NULL (errno = 11).");
        e->status[SW_OPEN] = -11;
        return true;
    case OS_FAULT_FILE_OPEN:
        // The next candidate takes the log: nothing to see but the log.
        return s.step == SW_INIT;
    case OS_FAULT_CLASS_STALL:
        // The class's state stays busy for one raise or restore, which gives
        // up on it; the work goes on. Only the open and its interrupt thread
        // raise as holders; every other call joins the thread's class, and
        // that thread's own restore comes once the close has let it go.
        if (s.step == SW_OPEN && s.ordinal <= 2) {
            once(e, "Failure adjusting thread's priority class to High.", "SetPriorityClass",
                 "Driver performance may be degraded.", TIMEOUT_CODE);
        } else {
            once(e, "Failure restoring process priority class.", "SetPriorityClass",
                 "System performance may be affected.", TIMEOUT_CODE);
            e->plan.thread_outlives_close = s.step == SW_CLOSE && s.ordinal == 1;
        }
        return true;
    case OS_FAULT_IRQ_END_STALL:
        // The ending thread stays a millisecond between its last two steps;
        // the close that stops it waits for it.
        return true;
    default:
        return false;
    }
}

} // namespace

bool sw_step_runs(const sw_expect &e, int step)
{
    if (step == SW_INIT || step == SW_UNLOAD)
        return true;
    if (e.status[SW_INIT] != 0)
        return false;
    return step == SW_OPEN || e.status[SW_OPEN] == SW_BOARD;
}

sw_expect sw_expect_clean()
{
    sw_expect e{};
    e.site = "no failure";
    e.plan = sw_plan{true, WAIT_LONG_MS, false};
    e.status[SW_OPEN] = SW_BOARD;
    e.wait_flags = BRIZEL_WAIT_DONE;
    e.read_value = SW_REG14_VALUE;
    return e;
}

bool sw_expect_failure(int kind, int n, const sw_result &clean, sw_expect *e)
{
    site s{kind, n, 0, 0, nullptr};
    if (!sw_locate(clean, kind, n, &s.step, &s.ordinal))
        return false;
    *e = sw_expect_clean();
    char where[128];
    snprintf(where, sizeof where, "%s call %d (%s, its call %d there)", sw_kind_name(kind), n,
             sw_step_name(s.step), s.ordinal);
    e->site = where;
    if (!sw_is_plx(kind))
        return kernel_expect(s, e);
    s.entry = sw_plx_call(clean, kind, n);
    return s.entry != nullptr && plx_expect(s, e);
}
