/* The trace of PLX calls: a bounded record that drops its oldest entries. */
#include <cstdio>

#include "sim/sim_state.h"

// Indexed by call number, so the order must follow the call constants. A new call needs its name
// at the same position, or the names after it shift.
static const char *const k_call_names[PLXSIM_CALL_COUNT] = {
    "PlxPci_ApiVersion",          "PlxPci_DeviceFind",
    "PlxPci_DeviceOpen",          "PlxPci_DeviceClose",
    "PlxPci_PciRegisterRead",     "PlxPci_PciBarProperties",
    "PlxPci_PciBarMap",           "PlxPci_PciBarUnmap",
    "PlxPci_InterruptEnable",     "PlxPci_InterruptDisable",
    "PlxPci_NotificationRegisterFor", "PlxPci_NotificationWait",
    "PlxPci_NotificationStatus",  "PlxPci_NotificationCancel",
};

void sim_trace(sim_state *S, int call, int dev, int32_t status, uint32_t arg0, uint32_t arg1)
{
    sim_guard lk(S->trace_sync);
    S->trace.push_back(plxsim_trace_entry{call, dev, status, arg0, arg1});
    if (S->trace.size() > SIM_TRACE_CAP)
        S->trace.pop_front();
}

void sim_trace_register(sim_state *S, bool write, int dev, unsigned off, unsigned width,
                        uint32_t value)
{
    if (!S->trace_registers.load(std::memory_order_relaxed))
        return;
    sim_trace(S, write ? PLXSIM_BOARD_WRITE : PLXSIM_BOARD_READ, dev, (int32_t)width, off, value);
}

void plxsim_trace_registers(int on)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->trace_sync);
    S->trace_registers.store(on != 0);
}

int plxsim_trace_count(void)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->trace_sync);
    return (int)S->trace.size();
}

int plxsim_trace_get(int i, plxsim_trace_entry *out)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->trace_sync);
    if (i < 0 || i >= (int)S->trace.size() || !out)
        return 0;
    *out = S->trace[(size_t)i];
    return 1;
}

void plxsim_trace_clear(void)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->trace_sync);
    S->trace.clear();
}

const char *plxsim_call_name(int call)
{
    // The two register accesses are not PLX calls and have no place in the table, so they are
    // answered before the range check.
    if (call == PLXSIM_BOARD_READ)
        return "board read";
    if (call == PLXSIM_BOARD_WRITE)
        return "board write";
    if (call < 0 || call >= PLXSIM_CALL_COUNT)
        return "PlxPci_Unknown";
    return k_call_names[call];
}

/* The arguments part of an entry, between the parentheses, and the result
 * part after the status. */
static void format_parts(const plxsim_trace_entry &e, char *args, size_t na, char *result,
                         size_t nr)
{
    // The default for calls without a case of their own; the cases below overwrite it where there
    // is more to show. The result must start as an empty string because it is printed even when no
    // case fills it.
    snprintf(args, na, "dev %d", (int)e.dev);
    result[0] = '\0';
    bool ok = e.status == PLX_STATUS_OK;
    switch (e.call) {
    case PLXSIM_API_VERSION:
        args[0] = '\0';
        // The version is packed one byte per part: 0x070205 prints as 7.2.5.
        if (ok)
            snprintf(result, nr, " (%u.%u.%u)", (unsigned)(e.arg0 >> 16) & 0xFF,
                 (unsigned)(e.arg0 >> 8) & 0xFF, (unsigned)e.arg0 & 0xFF);
        break;
    case PLXSIM_DEVICE_FIND:
        snprintf(args, na, "index %u", (unsigned)e.arg0);
        if (ok)
            snprintf(result, nr, " (dev %d)", (int)e.dev);
        break;
    case PLXSIM_PCI_REGISTER_READ:
        snprintf(args, na, "dev %d, offset 0x%02X", (int)e.dev, (unsigned)e.arg0);
        // Shown whatever the status, unlike most results here, so a failed read still prints the
        // traced value.
        snprintf(result, nr, " (0x%08X)", (unsigned)e.arg1);
        break;
    case PLXSIM_PCI_BAR_PROPERTIES:
        snprintf(args, na, "dev %d, BAR %u", (int)e.dev, (unsigned)e.arg0);
        if (ok)
            snprintf(result, nr, " (size %u)", (unsigned)e.arg1);
        break;
    case PLXSIM_PCI_BAR_MAP:
        snprintf(args, na, "dev %d, BAR %u", (int)e.dev, (unsigned)e.arg0);
        if (ok && !e.arg1)
            snprintf(result, nr, " (null)");
        break;
    case PLXSIM_PCI_BAR_UNMAP:
        // A number outside the six BARs is not printed; the entry then shows only the device.
        if (e.arg0 < SIM_BAR_COUNT)
            snprintf(args, na, "dev %d, BAR %u", (int)e.dev, (unsigned)e.arg0);
        break;
    case PLXSIM_INTERRUPT_ENABLE:
    case PLXSIM_INTERRUPT_DISABLE:
    case PLXSIM_NOTIFICATION_REGISTER_FOR:
        snprintf(args, na, "dev %d, 0x%02X", (int)e.dev, (unsigned)e.arg0);
        break;
    case PLXSIM_NOTIFICATION_WAIT:
        // This is the capped value that the wait call stores for time-outs too long for 32 bits.
        if (e.arg0 == 0xFFFFFFFFu)
            snprintf(args, na, "dev %d, no time-out", (int)e.dev);
        else
            snprintf(args, na, "dev %d, %u ms", (int)e.dev, (unsigned)e.arg0);
        break;
    case PLXSIM_NOTIFICATION_STATUS:
        if (ok)
            snprintf(result, nr, " (0x%02X)", (unsigned)e.arg0);
        break;
    case PLXSIM_BOARD_READ:
    case PLXSIM_BOARD_WRITE:
        // The width sets both the bit count and the number of hex digits: a 2-byte access to 0x10
        // with value 1 on device 0 prints "dev 0, 0x10, 16-bit, 0x0001".
        snprintf(args, na, "dev %d, 0x%02X, %d-bit, 0x%0*X", (int)e.dev, (unsigned)e.arg0,
                 (int)e.status * 8, (int)e.status * 2, (unsigned)e.arg1);
        break;
    default:
        break;
    }
}

int plxsim_trace_format(int i, char *buf, int size)
{
    plxsim_trace_entry e;
    // plxsim_trace_get takes the lock and copies the entry, so the formatting runs without it. The
    // function must not be called with the lock held.
    if (!plxsim_trace_get(i, &e) || !buf || size <= 0)
        return -1;
    char args[64], result[32];
    format_parts(e, args, sizeof args, result, sizeof result);
    // No status is printed for these, as that field holds the width. In both forms the return
    // value is the full text length, which is size or more when the buffer cut it short.
    if (e.call == PLXSIM_BOARD_READ || e.call == PLXSIM_BOARD_WRITE)
        return snprintf(buf, (size_t)size, "%s(%s)", plxsim_call_name(e.call), args);
    return snprintf(buf, (size_t)size, "%s(%s) = %d%s", plxsim_call_name(e.call), args,
                    (int)e.status, result);
}
