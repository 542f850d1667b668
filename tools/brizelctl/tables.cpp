// The names users type for registers and board settings, and the names of
// the library's IOCTL codes, statuses and wait events for messages.
#include <cstdio>
#include <cstring>

#include "brizel_qor.h"
#include "brizelctl.h"

// What each register is; the help adds where it is, from its definition.
const reg_name k_reg_names[] = {
    {"control", BRIZEL_REG_CONTROL, "control register"},
    {"reg04", BRIZEL_REG_04, "read-only register"},
    {"event-status", BRIZEL_REG_EVENT_STATUS, "channel event flags"},
    {"reg0c", BRIZEL_REG_0C, "plain register"},
    {"event-enable", BRIZEL_REG_EVENT_ENABLE, "channel event enables"},
    {"reg14", BRIZEL_REG_14, "plain register"},
    {"time-count", BRIZEL_REG_TIME_COUNT, "time count"},
    {"reg1c", BRIZEL_REG_1C, "plain register"},
    {"vendor-id", BRIZEL_CFG_VENDOR_ID, "PCI vendor ID, configuration space"},
    {"device-id", BRIZEL_CFG_DEVICE_ID, "PCI device ID, configuration space"},
    {"subsys-vendor-id", BRIZEL_CFG_SUBSYS_VENDOR_ID, "subsystem vendor ID, configuration"},
    {"subsys-id", BRIZEL_CFG_SUBSYS_ID, "subsystem ID, configuration space"},
};
const int k_reg_name_count = (int)(sizeof k_reg_names / sizeof k_reg_names[0]);

const reg_name *reg_find(const std::string &name)
{
    return find_named(k_reg_names, k_reg_name_count, name);
}

// "control register, 8 bits at BAR2 0x00"; in configuration space, whose
// name the words end with, its offset alone.
std::string reg_help(const reg_name &r)
{
    uint32_t space = BRIZEL_REG_DEF_SPACE(r.def), offset = BRIZEL_REG_DEF_OFFSET(r.def);
    char place[48];
    if (space == BRIZEL_SPACE_PCI_CFG)
        snprintf(place, sizeof place, " 0x%02X", (unsigned)offset);
    else
        snprintf(place, sizeof place, ", %u bits at BAR%u 0x%02X",
                 (unsigned)(8 * BRIZEL_REG_DEF_SIZE(r.def)), (unsigned)space, (unsigned)offset);
    return r.what + std::string(place);
}

// The ranges are the header's; a register's item adds its offset and field to the words.
const item_def k_items[] = {
    {"event-enable", BRIZEL_IOCTL_EVENT_ENABLE, -1, true, 0, BRIZEL_MAX_EVENT_ENABLE,
     item_format::hex, 8, "",
     "channel event enables (bits 0..23) and the control event enable (bit 24)"},
    {"event-status", BRIZEL_IOCTL_EVENT_STATUS, -1, true, 0, BRIZEL_MAX_EVENT_STATUS,
     item_format::hex, 6, "", "pending channel events; setting writes 1s, which acknowledge them"},
    {"time-count", BRIZEL_IOCTL_TIME_COUNT, -1, true, 0, BRIZEL_MAX_TIME_COUNT,
     item_format::dec_hex, 6, "", "time count N, standing for 300 ns x (N + 1)"},
    {"time-ms", BRIZEL_IOCTL_TIME_MS, -1, true, 0, BRIZEL_MAX_TIME_MS, item_format::dec, 0, " ms",
     "the time count in milliseconds"},
    {"time-us", BRIZEL_IOCTL_TIME_US, -1, true, 0, BRIZEL_MAX_TIME_US, item_format::dec, 0, " us",
     "the time count in microseconds"},
    {"mode", BRIZEL_IOCTL_CONTROL_BIT7, -1, true, 0, BRIZEL_MAX_CONTROL_BIT7, item_format::dec, 0,
     "", "control bit 7; setting it also enables the control event"},
    {"reg04", BRIZEL_IOCTL_REG_04, -1, false, 0, BRIZEL_MAX_REG_04, item_format::hex, 6, "",
     "read-only register", BRIZEL_REG_04},
    {"reg0c", BRIZEL_IOCTL_REG_0C, -1, true, 0, BRIZEL_MAX_REG_0C, item_format::hex, 4, "",
     "register", BRIZEL_REG_0C},
    {"reg14", BRIZEL_IOCTL_REG_14, -1, true, 0, BRIZEL_MAX_REG_14, item_format::hex, 6, "",
     "register", BRIZEL_REG_14},
    {"reg1c", BRIZEL_IOCTL_REG_1C, -1, true, 0, BRIZEL_MAX_REG_1C, item_format::hex, 2, "",
     "register", BRIZEL_REG_1C},
    {"query-items", BRIZEL_IOCTL_QUERY, BRIZEL_QUERY_ITEMS, false, 0, 0, item_format::dec, 0, "",
     "number of query items"},
    {"board-type", BRIZEL_IOCTL_QUERY, BRIZEL_QUERY_BOARD_TYPE, false, 0, 0, item_format::hex, 2,
     "", "board type"},
};
const int k_item_count = (int)(sizeof k_items / sizeof k_items[0]);

const item_def *item_find(const std::string &name)
{
    return find_named(k_items, k_item_count, name);
}

// "register 0x0C, bits 0..15" for a register's field.
std::string item_help(const item_def &it)
{
    if (it.reg == 0)
        return it.what;
    int top = 31;
    while (top > 0 && !((uint32_t)it.max & (1u << top)))
        top--;
    char place[48];
    snprintf(place, sizeof place, " 0x%02X, bits 0..%d", (unsigned)BRIZEL_REG_DEF_OFFSET(it.reg),
             top);
    return it.what + std::string(place);
}

// Hexadecimal where the item is a bit field or a count read off in hex.
std::string item_range(const item_def *it)
{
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
    return "IOCTL";
}

// The header's name, with the Windows error code behind the range it names as a whole.
std::string status_text(int status)
{
    const char *name = brizel_status_name(status);
    char buf[64];
    if (strcmp(name, "WINDOWS_ERROR") == 0 && status <= -1000)
        snprintf(buf, sizeof buf, "%s %lld", name, -(long long)status - 1000);
    else
        snprintf(buf, sizeof buf, "%s", name);
    return buf;
}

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
    switch (flags) {
    case BRIZEL_WAIT_DONE: return "done";
    case BRIZEL_WAIT_CANCELLED: return "cancelled";
    case BRIZEL_WAIT_TIMEOUT: return "timeout";
    default: return "unknown";
    }
}
