// What a section's records tell together: each return's call, the boards'
// registry indices, the PLX API version, and --board's choice among them.
#include <cctype>
#include <cstring>
#include <map>

#include "brizel_qor.h"
#include "brizelctl.h"
#include "capture/show.h"
#include "plx/plx_api.h"

namespace {

enum class device_state { unseen, open, closed };

// A board's registry index is not in the capture; the load's order gives it.
// The load finds the devices one after another and gives each it attaches
// the lowest free slot; a device it does not take (another kind, or an
// attach that failed) is closed again before the next find and frees its
// slot. So the boards are the devices that the init call opened and left
// open, numbered in the order of their opens.
void board_indices(const cap_session &s, show_section *x)
{
    std::vector<device_state> state(s.interfaces.size(), device_state::unseen);
    std::vector<uint32_t> order;
    for (const cap_record &r : s.records) {
        capture_return_body ret;
        if (r.ret(&ret, nullptr) && ret.call == CAPTURE_INIT)
            break;
        capture_plx_body plx;
        if (!r.plx(&plx, nullptr) || r.interface == 0 || r.interface >= state.size())
            continue;
        if (plx.function == CAPTURE_PLX_DEVICE_OPEN && plx.status == PLX_STATUS_OK &&
            state[r.interface] == device_state::unseen) {
            state[r.interface] = device_state::open;
            order.push_back(r.interface);
        } else if (plx.function == CAPTURE_PLX_DEVICE_CLOSE) {
            state[r.interface] = device_state::closed;
        }
    }
    int32_t index = 0;
    for (uint32_t interface : order)
        if (state[interface] == device_state::open)
            x->board_of[interface] = index++;
}

// A call's return is the thread's next return record after it.
void pair_calls(const cap_session &s, show_section *x)
{
    std::map<uint32_t, size_t> pending; // by thread
    for (size_t i = 0; i < s.records.size(); i++) {
        const cap_record &r = s.records[i];
        capture_call_body call;
        capture_return_body ret;
        if (r.call(&call, nullptr)) {
            pending[r.thread] = i;
        } else if (r.ret(&ret, nullptr)) {
            auto it = pending.find(r.thread);
            if (it == pending.end())
                continue;
            capture_call_body entry;
            if (s.records[it->second].call(&entry, nullptr) && entry.call == ret.call)
                x->call_of[i] = it->second;
            pending.erase(it);
        }
    }
}

void api_version(const cap_session &s, show_section *x)
{
    for (const cap_record &r : s.records) {
        capture_plx_body plx;
        if (!r.plx(&plx, nullptr) || plx.function != CAPTURE_PLX_API_VERSION)
            continue;
        if (plx.status == PLX_STATUS_OK)
            x->api = std::to_string(plx.arg[0] >> 16 & 0xFF) + "." +
                     std::to_string(plx.arg[0] >> 8 & 0xFF) + "." +
                     std::to_string(plx.arg[0] & 0xFF);
        return;
    }
}

} // namespace

void show_prepare(const cap_session &s, show_section *x)
{
    *x = show_section{};
    x->s = &s;
    x->board_of.assign(s.interfaces.size(), -1);
    x->call_of.assign(s.records.size(), SHOW_NO_RECORD);
    board_indices(s, x);
    pair_calls(s, x);
    api_version(s, x);
}

namespace {

// Hex digits, one up to most, from text at *at; false when none.
bool hex_field(const std::string &text, size_t *at, size_t most, unsigned *out)
{
    size_t n = 0;
    *out = 0;
    while (n < most && *at + n < text.size() && isxdigit((unsigned char)text[*at + n])) {
        char digit = text[*at + n];
        *out = *out * 16 + (unsigned)(isdigit((unsigned char)digit) ? digit - '0'
                                                                     : (digit | 0x20) - 'a' + 10);
        n++;
    }
    *at += n;
    return n > 0;
}

// "01:00.0" as lspci writes it (bus:slot.function); any case, leading zeros optional.
bool location_parse(const std::string &text, int32_t *out)
{
    size_t at = 0;
    unsigned bus, slot, function;
    if (!hex_field(text, &at, 2, &bus) || at >= text.size() || text[at++] != ':' ||
        !hex_field(text, &at, 2, &slot) || at >= text.size() || text[at++] != '.' ||
        !hex_field(text, &at, 1, &function) || at != text.size() || slot > 0x1F || function > 7)
        return false;
    *out = (int32_t)(bus << 16 | slot << 8 | function);
    return true;
}

} // namespace

std::string show_board_parse(const std::string &text, show_board *out)
{
    *out = show_board{};
    if (text.find(':') != std::string::npos) {
        out->by = board_by::location;
        if (location_parse(text, &out->location))
            return "";
    } else if (parse_number(text, &out->index) != number_kind::not_a_number) {
        out->by = board_by::index;
        std::string range =
            check_number(text, 0, BRIZEL_MAX_BOARDS - 1, number_base::dec, &out->index);
        return range.empty() ? "" : "--board: " + range;
    }
    return "--board: '" + text + "' is neither a PCI location (01:00.0) nor a board index";
}

int32_t show_board_interface(const show_section &x, const show_board &b)
{
    for (uint32_t i = 1; i < x.s->interfaces.size(); i++) {
        if (b.by == board_by::index ? x.board_of[i] == (int32_t)b.index
                                    : x.s->location(i) == b.location)
            return (int32_t)i;
    }
    return -1;
}

std::string show_boards(const show_section &x)
{
    std::string boards, others;
    for (uint32_t i = 1; i < x.s->interfaces.size(); i++) {
        std::string name = show_interface(*x.s, i);
        if (x.board_of[i] >= 0)
            boards += (boards.empty() ? "" : ", ") + name + " index " +
                      std::to_string(x.board_of[i]);
        else
            others += (others.empty() ? "" : ", ") + name;
    }
    std::string line = "   boards: " + (boards.empty() ? std::string("none attached") : boards);
    if (!others.empty())
        line += "; not attached: " + others;
    return line;
}
