// The small texts of capture show: times, dates, statuses, names from the file.
#include <cinttypes>
#include <cstring>

#include "brizel_qor.h"
#include "brizelctl.h"
#include "capture/show.h"
#include "plx/plx_api.h"

// A damaged or foreign file may hold any bytes in its names; none reaches the
// terminal as a control character.
std::string show_printable(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += (char)c;
        } else {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        }
    }
    return out;
}

// Whole nanoseconds as milliseconds with six decimals, so no time is rounded.
std::string show_ms_text(int64_t ns)
{
    uint64_t magnitude = ns < 0 ? 0 - (uint64_t)ns : (uint64_t)ns;
    char text[40];
    snprintf(text, sizeof text, "%s%" PRIu64 ".%06" PRIu64, ns < 0 ? "-" : "",
             magnitude / 1000000u, magnitude % 1000000u);
    return text;
}

std::string show_ms(int64_t ns)
{
    char out[48];
    snprintf(out, sizeof out, "%12s", show_ms_text(ns).c_str());
    return out;
}

// UTC, worked out here: the days to a civil date, without the system's calendar.
std::string show_date(uint64_t utc_ns)
{
    uint64_t seconds = utc_ns / 1000000000u, days = seconds / 86400u, rest = seconds % 86400u;
    uint64_t z = days + 719468u, era = z / 146097u, doe = z - era * 146097u;
    uint64_t yoe = (doe - doe / 1460u + doe / 36524u - doe / 146096u) / 365u;
    uint64_t doy = doe - (365u * yoe + yoe / 4u - yoe / 100u), mp = (5u * doy + 2u) / 153u;
    uint64_t day = doy - (153u * mp + 2u) / 5u + 1u, month = mp < 10u ? mp + 3u : mp - 9u;
    uint64_t year = yoe + era * 400u + (month <= 2u ? 1u : 0u);
    char text[80];
    snprintf(text, sizeof text,
             "%04" PRIu64 "-%02" PRIu64 "-%02" PRIu64 " %02" PRIu64 ":%02" PRIu64 ":%02" PRIu64
             ".%06" PRIu64 " UTC",
             year, month, day, rest / 3600u, rest / 60u % 60u, rest % 60u,
             utc_ns % 1000000000u / 1000u);
    return text;
}

int64_t show_since_start(const cap_session &s, const cap_record &r)
{
    return (int64_t)(r.time_ns - s.head.start_utc_ns);
}

std::string show_interface(const cap_session &s, uint32_t interface)
{
    if (interface == 0)
        return "library";
    if (interface < s.interfaces.size())
        return show_printable(s.interfaces[interface]);
    return "if " + std::to_string(interface);
}

std::string show_handle(int32_t handle)
{
    if (handle == BRIZEL_INFO_HANDLE)
        return "handle " + hex(BRIZEL_INFO_HANDLE, 4) + " (information device)";
    return "handle " + std::to_string(handle);
}

// Open gives a handle and read a byte count; a failure is negative, with its name.
std::string show_call_status(uint8_t call, int32_t status)
{
    if (status < 0)
        return std::to_string(status) + " " + status_text(status);
    if (call == CAPTURE_OPEN)
        return show_handle(status);
    if (call == CAPTURE_READ)
        return std::to_string(status) + (status == 1 ? " byte" : " bytes");
    return std::to_string(status);
}

std::string show_plx_status(int32_t status)
{
    if (status >= PLX_STATUS_OK && status <= PLX_STATUS_RSVD_LAST_ERROR)
        return brizel_status_name(-status);
    return "PLX status " + std::to_string(status);
}

std::string show_ioctl(int32_t code)
{
    const char *name = ioctl_name(code);
    if (strcmp(name, "IOCTL") != 0)
        return name;
    char text[24];
    snprintf(text, sizeof text, "IOCTL 0x%08X", (unsigned)code);
    return text;
}
