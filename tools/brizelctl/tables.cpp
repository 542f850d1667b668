// The names users type for registers and board settings, and the names of
// the library's IOCTL codes, statuses and wait events for messages.
#include <cstdio>
#include <cstring>

#include "brizel_qor.h"
#include "brizelctl.h"

// Holds the fixed tables that turn typed names into register and item definitions, and turns
// codes, statuses, event masks and commands back into text for messages. Lookups walk a table from
// the top and compare whole names, case included; the pointer they return refers to a table row
// and stays valid for the program's life. No state is kept between calls. ioctl_name,
// completion_name and command_name give a fallback text for a value they do not know, never null.
const reg_name k_reg_names[] = {
    {"control", BRIZEL_REG_CONTROL, "control register, 8 bits at BAR2 0x00"},
    {"reg04", BRIZEL_REG_04, "read-only register, 32 bits at BAR2 0x04"},
    {"event-status", BRIZEL_REG_EVENT_STATUS, "channel event flags, 32 bits at BAR2 0x08"},
    {"reg0c", BRIZEL_REG_0C, "plain register, 16 bits at BAR2 0x0C"},
    {"event-enable", BRIZEL_REG_EVENT_ENABLE, "channel event enables, 32 bits at BAR2 0x10"},
    {"reg14", BRIZEL_REG_14, "plain register, 32 bits at BAR2 0x14"},
    {"time-count", BRIZEL_REG_TIME_COUNT, "time count, 32 bits at BAR2 0x18"},
    {"reg1c", BRIZEL_REG_1C, "plain register, 8 bits at BAR2 0x1C"},
    {"vendor-id", BRIZEL_CFG_VENDOR_ID, "PCI vendor ID, configuration space 0x00"},
    {"device-id", BRIZEL_CFG_DEVICE_ID, "PCI device ID, configuration space 0x02"},
    {"subsys-vendor-id", BRIZEL_CFG_SUBSYS_VENDOR_ID, "subsystem vendor ID, configuration 0x2C"},
    {"subsys-id", BRIZEL_CFG_SUBSYS_ID, "subsystem ID, configuration space 0x2E"},
};
const int k_reg_name_count = (int)(sizeof k_reg_names / sizeof k_reg_names[0]);

// Returns null when no row matches, so the caller must test the result. There is no prefix
// matching: "reg0" finds nothing.
const reg_name *reg_find(const std::string &name)
{
    for (const reg_name &r : k_reg_names)
        if (name == r.name)
            return &r;
    return nullptr;
}

// The number after the IOCTL code is -1 except in the rows that share BRIZEL_IOCTL_QUERY, where it
// selects the query. Rows marked false are read-only, and their 0, 0 is a filler, not a range. The
// other limits follow the field widths or the time units: 0x1FFFFFF covers bits 0..24, the 24
// channels and the control event. A time-count of 9 stands for 300 ns x 10, which is 3 us.
const item_def k_items[] = {
    {"event-enable", BRIZEL_IOCTL_EVENT_ENABLE, -1, true, 0, 0x1FFFFFF, item_format::hex, 8, "",
     "channel event enables (bits 0..23) and the control event enable (bit 24)"},
    {"event-status", BRIZEL_IOCTL_EVENT_STATUS, -1, true, 0, 0xFFFFFF, item_format::hex, 6, "",
     "pending channel events; setting writes 1s, which acknowledge them"},
    {"time-count", BRIZEL_IOCTL_TIME_COUNT, -1, true, 0, 0xFFFFFF, item_format::dec_hex, 6, "",
     "time count N, standing for 300 ns x (N + 1)"},
    {"time-ms", BRIZEL_IOCTL_TIME_MS, -1, true, 0, 2000, item_format::dec, 0, " ms",
     "the time count in milliseconds"},
    {"time-us", BRIZEL_IOCTL_TIME_US, -1, true, 0, 2000000, item_format::dec, 0, " us",
     "the time count in microseconds"},
    {"mode", BRIZEL_IOCTL_CONTROL_BIT7, -1, true, 0, 1, item_format::dec, 0, "",
     "control bit 7; setting it also enables the control event"},
    {"reg04", BRIZEL_IOCTL_REG_04, -1, false, 0, 0, item_format::hex, 6, "",
     "read-only register 0x04, bits 0..23"},
    {"reg0c", BRIZEL_IOCTL_REG_0C, -1, true, 0, 0xFFFF, item_format::hex, 4, "",
     "register 0x0C, bits 0..15"},
    {"reg14", BRIZEL_IOCTL_REG_14, -1, true, 0, 0xFFFFFF, item_format::hex, 6, "",
     "register 0x14, bits 0..23"},
    {"reg1c", BRIZEL_IOCTL_REG_1C, -1, true, 0, 0xFF, item_format::hex, 2, "",
     "register 0x1C, bits 0..7"},
    {"query-items", BRIZEL_IOCTL_QUERY, BRIZEL_QUERY_ITEMS, false, 0, 0, item_format::dec, 0, "",
     "number of query items"},
    {"board-type", BRIZEL_IOCTL_QUERY, BRIZEL_QUERY_BOARD_TYPE, false, 0, 0, item_format::hex, 2,
     "", "board type"},
};
const int k_item_count = (int)(sizeof k_items / sizeof k_items[0]);

// Separate from reg_find although names such as "time-count" and "reg14" are in both tables: the
// lookup that is called decides whether the name means a raw register or a setting. Null when
// unknown.
const item_def *item_find(const std::string &name)
{
    for (const item_def &i : k_items)
        if (name == i.name)
            return &i;
    return nullptr;
}

// Hexadecimal where the item is a bit field or a count read off in hex.
std::string item_range(const item_def *it)
{
    // Only the plain dec format gives a decimal range; dec_hex counts as hexadecimal here.
    number_base base = it->format == item_format::dec ? number_base::dec : number_base::hex;
    return range_text((uint32_t)it->min, (uint32_t)it->max, base);
}

const char *ioctl_name(int code)
{
    static const struct {
        int code;
        const char *name;
    } names[] = {
        {BRIZEL_IOCTL_REG_READ, "BRIZEL_IOCTL_REG_READ"},
        {BRIZEL_IOCTL_REG_WRITE, "BRIZEL_IOCTL_REG_WRITE"},
        {BRIZEL_IOCTL_REG_MODIFY, "BRIZEL_IOCTL_REG_MODIFY"},
        {BRIZEL_IOCTL_QUERY, "BRIZEL_IOCTL_QUERY"},
        {BRIZEL_IOCTL_INITIALIZE, "BRIZEL_IOCTL_INITIALIZE"},
        {BRIZEL_IOCTL_TIME_COUNT, "BRIZEL_IOCTL_TIME_COUNT"},
        {BRIZEL_IOCTL_REG_14, "BRIZEL_IOCTL_REG_14"},
        {BRIZEL_IOCTL_EVENT_STATUS, "BRIZEL_IOCTL_EVENT_STATUS"},
        {BRIZEL_IOCTL_TIME_MS, "BRIZEL_IOCTL_TIME_MS"},
        {BRIZEL_IOCTL_TIME_US, "BRIZEL_IOCTL_TIME_US"},
        {BRIZEL_IOCTL_EVENT_ENABLE, "BRIZEL_IOCTL_EVENT_ENABLE"},
        {BRIZEL_IOCTL_CONTROL_BIT7, "BRIZEL_IOCTL_CONTROL_BIT7"},
        {BRIZEL_IOCTL_REG_04, "BRIZEL_IOCTL_REG_04"},
        {BRIZEL_IOCTL_REG_0C, "BRIZEL_IOCTL_REG_0C"},
        {BRIZEL_IOCTL_REG_1C, "BRIZEL_IOCTL_REG_1C"},
        {BRIZEL_IOCTL_WAIT_EVENT, "BRIZEL_IOCTL_WAIT_EVENT"},
        {BRIZEL_IOCTL_WAIT_CANCEL, "BRIZEL_IOCTL_WAIT_CANCEL"},
        {BRIZEL_IOCTL_WAIT_STATUS, "BRIZEL_IOCTL_WAIT_STATUS"},
    };
    for (const auto &n : names)
        if (n.code == code)
            return n.name;
    // Still readable within a message when the code is not in the table.
    return "IOCTL";
}

// The header's name, with the Windows error code behind the range it names as a whole.
std::string status_text(int status)
{
    const char *name = brizel_status_name(status);
    char buf[64];
    // Codes from -1000 downwards carry a Windows error: -1005 gives "WINDOWS_ERROR 5". The
    // negation is done in long long because negating the lowest int would overflow.
    if (strcmp(name, "WINDOWS_ERROR") == 0 && status <= -1000)
        snprintf(buf, sizeof buf, "%s %lld", name, -(long long)status - 1000);
    else
        snprintf(buf, sizeof buf, "%s", name);
    return buf;
}

// Names the set bits from bit 0 up, separated by spaces: 0x09 gives "irq board". Bits above 6 are
// ignored and an empty mask gives an empty string. The loop's limit must match the number of
// names.
std::string main_names(uint32_t mask)
{
    static const char *const names[] = {"irq",   "dma0",     "dma1", "board",
                                        "other", "spurious", "bit6"};
    std::string out;
    for (int bit = 0; bit < 7; bit++)
        if (mask & (1u << bit))
            out += (out.empty() ? "" : " ") + std::string(names[bit]);
    return out;
}

// Channels come first in ascending order, then the control event, as in "ch0 ch5 control". An
// empty mask gives an empty string.
std::string board_names(uint32_t mask)
{
    std::string out;
    for (int ch = 0; ch < 24; ch++)
        if (mask & BRIZEL_WAIT_BOARD_CHANNEL(ch))
            out += (out.empty() ? "ch" : " ch") + std::to_string(ch);
    if (mask & BRIZEL_WAIT_BOARD_CONTROL)
        out += out.empty() ? "control" : " control";
    return out;
}

const char *completion_name(uint32_t flags)
{
    // Compares the whole value rather than testing single bits, so anything not equal to one of
    // the three constants is "unknown".
    switch (flags) {
    case BRIZEL_WAIT_DONE: return "done";
    case BRIZEL_WAIT_CANCELLED: return "cancelled";
    case BRIZEL_WAIT_TIMEOUT: return "timeout";
    default: return "unknown";
    }
}

std::string command_name(const command &c)
{
    switch (c.kind) {
    case cmd_kind::info: return "info";
    case cmd_kind::list: return "list";
    case cmd_kind::reg:
        // Any action other than read and write is named as modify, so a new action needs its own
        // case here.
        return c.action == reg_action::read    ? "reg read"
               : c.action == reg_action::write ? "reg write"
                                               : "reg modify";
    case cmd_kind::get: return "get";
    case cmd_kind::set: return "set";
    case cmd_kind::init: return "init";
    case cmd_kind::wait: return "wait";
    case cmd_kind::monitor: return "monitor";
    case cmd_kind::report: return "report";
    case cmd_kind::shell: return "shell";
    // Both kinds are steps of a demo and share its name.
    case cmd_kind::heading:
    case cmd_kind::demo_end: return "demo";
    }
    return "";
}
