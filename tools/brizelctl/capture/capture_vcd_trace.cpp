// The signals of a capture: each board's BAR2 registers with their event
// bits, its interrupts and its pending waits, changed at the times of the
// records that show them.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <map>
#include <set>

#include "brizel_qor.h"
#include "brizelctl.h"
#include "capture/capture_vcd.h"
#include "plx/plx_api.h"

namespace {

const uint32_t k_bar2 = 2;
const uint32_t k_channels = 24;
const uint32_t k_main_events = 7;
// Pending waits: the channels, the control event, then the main events.
const uint32_t k_wait_counts = k_channels + 1 + k_main_events;
// A notification's pulse lasts this long, or half the way to the next one.
const uint64_t k_pulse_ns = 1000;

// Values of one-bit signals: the known mask covers just bit 0.
const vcd_value k_zero = {0, 1};
const vcd_value k_one = {1, 1};

vcd_value number(uint32_t n) { return {n, 0xFFFFFFFFu}; }

// Where a board's signals lie in the trace, and the state needed to work out their next values.
// Signals of a run have consecutive indexes, so channel 5's status bit is status_bits + 5.
struct board {
    uint32_t first_reg = 0; // the BAR2 registers' signals, in the order of bar2_regs
    uint32_t control_event = 0, notification = 0, sources = 0, enables = 0;
    uint32_t status_bits = 0, enable_bits = 0, waits = 0; // the first of each run
    // One entry per bar2_regs entry, at the same position, holding what the accesses so far have
    // shown.
    std::vector<vcd_value> regs;
    vcd_value enabled; // the bridge's interrupt enables
    int32_t pending[k_wait_counts] = {};
    // Set while a rise has been written whose fall is still to be placed; rise is its time.
    bool pulse = false;
    uint64_t rise = 0;
};

// A call under way on a thread; for a wait, the events it waits for.
struct open_call {
    // -1 for a call on no board. A wait always has a board, which count_waits needs, as it uses
    // this as an index without a check.
    int32_t board = -1;
    bool wait = false;
    uint32_t main_mask = 0, board_mask = 0;
};

std::string scope_name(const std::string &location)
{
    std::string s = "board_" + location;
    // Dots separate scopes, so one left in the location would open a sub-scope: "01:00.0" becomes
    // "board_01_00_0". The cast matters because isalnum is undefined for negative char values.
    for (char &c : s)
        if (!isalnum((unsigned char)c) && c != '_')
            c = '_';
    return s;
}

// "2024-05-01 12:34:56.123456789 UTC", by the civil calendar from 1970.
std::string utc_text(uint64_t ns)
{
    uint64_t secs = ns / 1000000000u;
    // Days are counted from 1 March of year 0, which puts the leap day at the end of a year.
    // 2024-05-01 is day 19844 from 1970, so z is 739312, era 5 and doe 8827; that gives yoe 24 and
    // doy 61.
    int64_t z = (int64_t)(secs / 86400) + 719468;
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March as 0, so 10 and 11 are January and February and belong to the
    // next calendar year, hence the 1 added to the year below. Doy 61 gives mp 2, day 1, month 5.
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2);
    unsigned in_day = (unsigned)(secs % 86400);
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02u:%02u:%02u.%09u UTC", (int)year, (int)month,
             (int)day, in_day / 3600, in_day / 60 % 60, in_day % 60,
             (unsigned)(ns % 1000000000u));
    return text;
}

// Turns records into signal changes. declare must run first, as it fixes the signal indexes and
// the boards; section then runs once per load, in order, because pending waits and open calls of
// one load are settled at the start of the next.
struct builder {
    vcd_trace *t = nullptr;
    std::vector<const reg_name *> bar2_regs;
    // Interface numbers belong to a single load, so the location is the key that lets a board seen
    // in several loads keep one set of signals.
    std::map<std::string, uint32_t> board_of; // by the interface's name
    std::vector<board> boards;
    uint32_t load = 0, calls = 0;
    // Kept equal to the size of open_calls: each insertion, removal and clearing changes both.
    int32_t calls_open = 0;
    std::map<uint32_t, open_call> open_calls; // by thread

    // Returns the signal's index, which stays valid because signals are only appended. Without an
    // initial value no bit is known, and the signal starts as x.
    uint32_t add(const std::string &scope, const std::string &name, uint32_t width,
                 vcd_type type = vcd_type::wire, vcd_value initial = {})
    {
        vcd_signal s;
        s.scope = scope;
        s.name = name;
        s.width = width;
        s.type = type;
        s.initial = initial;
        t->signals.push_back(s);
        return (uint32_t)t->signals.size() - 1;
    }

    // Changes are appended in the order they are found, which is not quite time order: a pulse's
    // fall is written only once the next rise is known. vcd_build sorts them at the end.
    void set(uint64_t time, uint32_t signal, vcd_value v)
    {
        vcd_change c;
        c.time_ns = time;
        c.signal = signal;
        c.value = v;
        t->changes.push_back(c);
        t->end_ns = std::max(t->end_ns, time);
    }

    // The order of the add calls is part of the result. The board's own signals come before its
    // sub-scopes, as vcd_trace asks, and each run is added without a gap, so that first index plus
    // position finds a signal.
    void declare_board(const std::string &location)
    {
        board b;
        std::string scope = scope_name(location);
        b.first_reg = (uint32_t)t->signals.size();
        for (const reg_name *r : bar2_regs) {
            std::string name = r->name;
            std::replace(name.begin(), name.end(), '-', '_');
            add(scope, name, 8 * BRIZEL_REG_DEF_SIZE(r->def));
        }
        b.regs.resize(bar2_regs.size());
        b.control_event = add(scope, "control_event", 1);
        b.notification = add(scope, "notification", 1, vcd_type::wire, k_zero);
        b.sources = add(scope, "notification_sources", 8);
        b.enables = add(scope, "interrupt_enable", 8);
        b.status_bits = (uint32_t)t->signals.size();
        for (uint32_t ch = 0; ch < k_channels; ch++)
            add(scope + ".event_status_bits", "ch" + std::to_string(ch), 1);
        b.enable_bits = (uint32_t)t->signals.size();
        for (uint32_t ch = 0; ch < k_channels; ch++)
            add(scope + ".event_enable_bits", "ch" + std::to_string(ch), 1);
        b.waits = (uint32_t)t->signals.size();
        std::string waits = scope + ".pending_waits";
        for (uint32_t ch = 0; ch < k_channels; ch++)
            add(waits, "ch" + std::to_string(ch), 32, vcd_type::integer, number(0));
        add(waits, "control", 32, vcd_type::integer, number(0));
        for (uint32_t bit = 0; bit < k_main_events; bit++)
            add(waits, "main_" + main_names(1u << bit), 32, vcd_type::integer, number(0));
        // Taken before the push, so it is the place b is about to get.
        board_of[location] = (uint32_t)boards.size();
        boards.push_back(b);
    }

    // A board is a device whose BARs the library mapped, whose registers or
    // interrupts it used, or that a call named; the others (devices of other
    // IDs, only found and read) have nothing to show.
    static bool of_a_board(const cap_record &r)
    {
        capture_plx_body p;
        // A PLX record is judged by its function number alone. The test is a range, so it depends
        // on the numeric order of the CAPTURE_PLX values between the two ends.
        if (r.plx(&p, nullptr))
            return p.function >= CAPTURE_PLX_PCI_BAR_MAP &&
                   p.function <= CAPTURE_PLX_NOTIFICATION_CANCEL;
        return r.kind == CAPTURE_RECORD_REG || r.kind == CAPTURE_RECORD_CALL ||
               r.kind == CAPTURE_RECORD_RETURN;
    }

    // Goes through all loads before any change is written, so a board that first appears in a
    // later load still has its signals from time 0.
    void declare(const cap_file &f)
    {
        for (int i = 0; i < k_reg_name_count; i++)
            if (BRIZEL_REG_DEF_SPACE(k_reg_names[i].def) == k_bar2)
                bar2_regs.push_back(&k_reg_names[i]);
        load = add("library", "load", 32, vcd_type::integer, number(0));
        calls = add("library", "calls_in_progress", 32, vcd_type::integer, number(0));
        // The set also merges a location found in several records or loads into one board.
        std::set<std::string> found; // in the order of their locations
        for (const cap_session &s : f.sessions)
            for (const cap_record &r : s.records)
                if (of_a_board(r) && s.location(r.interface) >= 0)
                    found.insert(s.interfaces[r.interface]);
        for (const std::string &location : found)
            declare_board(location);
        t->boards = boards.size();
    }

    // Spreads a register over its channel signals: a value of 5 sets ch0 and ch2. Bits not yet
    // known stay x for their channel, and bits from 24 up have no signal.
    void reg_bits(uint64_t time, uint32_t first, vcd_value v)
    {
        for (uint32_t ch = 0; ch < k_channels; ch++)
            set(time, first + ch, {v.bits >> ch & 1u, v.known >> ch & 1u});
    }

    // Flag and enable both set: the event counts; either known clear: it does not.
    static vcd_value control_event(vcd_value c)
    {
        const uint32_t both = BRIZEL_CONTROL_EVENT_FLAG | BRIZEL_CONTROL_EVENT_ENABLE;
        // One bit known to be clear settles the result even while the other is unknown. A set flag
        // with an unknown enable settles nothing and gives x.
        if ((c.known & ~c.bits & both) != 0)
            return k_zero;
        return (c.known & both) == both ? k_one : vcd_value{};
    }

    // An access of any width takes the bytes of each named register it covers.
    void reg(board &b, const capture_reg_body &a, uint64_t time)
    {
        if (a.bar != k_bar2 || (a.width != 1 && a.width != 2 && a.width != 4))
            return;
        for (size_t i = 0; i < bar2_regs.size(); i++) {
            uint32_t def = bar2_regs[i]->def;
            uint64_t start = BRIZEL_REG_DEF_OFFSET(def), end = start + BRIZEL_REG_DEF_SIZE(def);
            // The overlap of access and register, end excluded. A 2-byte access at offset 6 with
            // value 0xBBAA, on a 4-byte register at 4, covers 6 to 8: 0xAA lands at shift 16, 0xBB
            // at shift 24, and known gains 0xFFFF0000. The sum is made in 64 bits so that it
            // cannot wrap.
            uint64_t from = std::max<uint64_t>(start, a.offset);
            uint64_t to = std::min<uint64_t>(end, (uint64_t)a.offset + a.width);
            // The loop goes on after a hit as well, since one access can cover several narrow
            // registers.
            if (from >= to)
                continue;
            vcd_value &v = b.regs[i];
            for (uint64_t at = from; at < to; at++) {
                uint32_t byte = a.value >> 8 * (at - a.offset) & 0xFFu;
                uint32_t shift = (uint32_t)(8 * (at - start));
                v.bits = (v.bits & ~(0xFFu << shift)) | byte << shift;
                v.known |= 0xFFu << shift;
            }
            set(time, b.first_reg + (uint32_t)i, v);
            // The derived signals take the merged register value, not the access's own, so a
            // one-byte access leaves the channels of the other bytes as they were.
            if (def == BRIZEL_REG_EVENT_STATUS)
                reg_bits(time, b.status_bits, v);
            else if (def == BRIZEL_REG_EVENT_ENABLE)
                reg_bits(time, b.enable_bits, v);
            else if (def == BRIZEL_REG_CONTROL)
                set(time, b.control_event, control_event(v));
        }
    }

    // The pulse before this one ends before it; closer than 2 ns they merge.
    void pulse_end(board &b, uint64_t next)
    {
        // Needs b.pulse set and next not before b.rise. With a rise at 5000, a next rise at 9000
        // puts the fall at 6000, and one at 5600 puts it at 5300. At a distance of 1 the half is
        // 0, no fall is written and the signal stays high.
        uint64_t fall = b.rise + std::min(k_pulse_ns, (next - b.rise) / 2);
        if (fall > b.rise)
            set(fall, b.notification, k_zero);
        b.pulse = false;
    }

    void plx(board &b, const capture_plx_body &p, uint64_t time)
    {
        // A call that failed changed nothing on the board, so it leaves no trace in the signals.
        if (p.status != PLX_STATUS_OK)
            return;
        // An arg[1] of 1 stands for all eight sources; otherwise the low byte of arg[0] names
        // them.
        uint32_t sources = p.arg[1] == 1 ? 0xFFu : p.arg[0] & 0xFFu;
        switch (p.function) {
        case CAPTURE_PLX_INTERRUPT_ENABLE:
            // Only the named sources become known. From the start, enabling 0x05 and then
            // disabling 0x01 leaves bits 0x04 with known 0x05, and the other six stay x.
            b.enabled.bits |= sources;
            b.enabled.known |= sources;
            set(time, b.enables, b.enabled);
            break;
        case CAPTURE_PLX_INTERRUPT_DISABLE:
            b.enabled.bits &= ~sources;
            b.enabled.known |= sources;
            set(time, b.enables, b.enabled);
            break;
        case CAPTURE_PLX_NOTIFICATION_WAIT:
            // The earlier pulse must be closed before rise is overwritten, as its fall depends on
            // both times.
            if (b.pulse)
                pulse_end(b, time);
            set(time, b.notification, k_one);
            b.pulse = true;
            b.rise = time;
            break;
        case CAPTURE_PLX_NOTIFICATION_STATUS:
            set(time, b.sources, {p.arg[0] & 0xFFu, 0xFFu});
            break;
        default:
            break;
        }
    }

    // Run with +1 when a wait starts and with -1 when it ends. Both must see the same masks, which
    // is why open_calls keeps them.
    void count_waits(const open_call &c, int32_t delta, uint64_t time)
    {
        board &b = boards[(size_t)c.board];
        // i runs over the signals in the order declare_board added them: 0 to 23 are channels, 24
        // is the control event, and 25 to 31 are main events 0 to 6, so i = 26 tests bit 1 of
        // main_mask.
        for (uint32_t i = 0; i < k_wait_counts; i++) {
            bool asked = i < k_channels    ? (c.board_mask & BRIZEL_WAIT_BOARD_CHANNEL(i)) != 0
                         : i == k_channels ? (c.board_mask & BRIZEL_WAIT_BOARD_CONTROL) != 0
                                           : (c.main_mask & 1u << (i - k_channels - 1)) != 0;
            if (!asked)
                continue;
            b.pending[i] += delta;
            set(time, b.waits + i, number((uint32_t)b.pending[i]));
        }
    }

    void call_ends(uint32_t thread, uint64_t time)
    {
        auto it = open_calls.find(thread);
        if (it == open_calls.end())
            return; // its call is not in the capture
        // The waits are taken back before the erase, which destroys the masks they are counted by.
        if (it->second.wait)
            count_waits(it->second, -1, time);
        open_calls.erase(it);
        set(time, calls, number((uint32_t)--calls_open));
    }

    void call(const cap_record &r, int32_t b, uint64_t time)
    {
        capture_call_body h;
        std::vector<uint8_t> block;
        if (!r.call(&h, &block))
            return;
        call_ends(r.thread, time); // a call whose return is not in the capture
        open_call c;
        c.board = b;
        // A wait is counted only with a board to count it on and a block that reaches the end of
        // board_mask. A shorter block still counts as a call in progress.
        if (h.call == CAPTURE_IOCTL && h.arg[1] == BRIZEL_IOCTL_WAIT_EVENT && b >= 0 &&
            block.size() >= offsetof(wait_req, board_mask) + 4) {
            wait_req w;
            // The block may be shorter or longer than the struct: the copy takes the smaller size,
            // and what the block lacks stays zero. Copying also avoids reading the struct from
            // bytes of unsuited alignment.
            memset(&w, 0, sizeof w);
            memcpy(&w, block.data(), std::min(block.size(), sizeof w));
            c.wait = true;
            c.main_mask = w.main_mask;
            c.board_mask = w.board_mask;
            count_waits(c, +1, time);
        }
        open_calls[r.thread] = c;
        set(time, calls, number((uint32_t)++calls_open));
    }

    // A load from its origin on the time axis; returns its last time.
    uint64_t section(const cap_session &s, uint32_t number_of_load, uint64_t origin)
    {
        // Maps this load's interface numbers to boards; -1 stands for an interface that has none.
        std::vector<int32_t> board_at(s.interfaces.size(), -1);
        for (size_t i = 0; i < s.interfaces.size(); i++) {
            auto it = board_of.find(s.interfaces[i]);
            if (it != board_of.end() && s.location((uint32_t)i) >= 0)
                board_at[i] = (int32_t)it->second;
        }
        // The waveform's order is the clock's; records of one time keep theirs.
        std::vector<const cap_record *> order;
        for (const cap_record &r : s.records)
            order.push_back(&r);
        std::stable_sort(order.begin(), order.end(), [](const cap_record *a, const cap_record *b) {
            return a->time_ns < b->time_ns;
        });

        set(origin, load, number(number_of_load));
        // Waits of the previous load that never returned are taken back here, before the map is
        // cleared; otherwise their counts would stay in pending for the rest of the trace. Those
        // of the last load remain pending to its end.
        for (const auto &c : open_calls)
            if (c.second.wait)
                count_waits(c.second, -1, origin);
        open_calls.clear();
        calls_open = 0;
        set(origin, calls, number(0));

        uint64_t last = origin;
        for (const cap_record *r : order) {
            // A record stamped before the load's start is put at the origin, since the unsigned
            // difference would wrap to a huge time.
            uint64_t time =
                origin + (r->time_ns > s.head.start_utc_ns ? r->time_ns - s.head.start_utc_ns : 0);
            last = std::max(last, time);
            int32_t b = r->interface < board_at.size() ? board_at[r->interface] : -1;
            capture_reg_body a;
            capture_plx_body p;
            capture_note_body n;
            // Calls and returns are handled without a board too, because calls_in_progress counts
            // them all. Register and PLX records are used only with one.
            if (r->kind == CAPTURE_RECORD_CALL)
                call(*r, b, time);
            else if (r->kind == CAPTURE_RECORD_RETURN)
                call_ends(r->thread, time);
            else if (b >= 0 && r->reg(&a))
                reg(boards[(size_t)b], a, time);
            else if (b >= 0 && r->plx(&p, nullptr))
                plx(boards[(size_t)b], p, time);
            else if (r->note(&n) && (n.note == CAPTURE_NOTE_END || n.note == CAPTURE_NOTE_LIMIT))
                set(time, load, number(0));
        }
        // No later rise bounds the last pulse, so it gets its full length. last is moved to the
        // fall, which keeps the next load's origin behind it and leaves no pulse open between
        // loads.
        for (board &b : boards)
            if (b.pulse) {
                pulse_end(b, UINT64_MAX);
                last = std::max(last, b.rise + k_pulse_ns);
            }
        t->end_ns = std::max(t->end_ns, last);
        return last;
    }

    std::string load_line(const cap_session &s, uint32_t number_of_load, uint64_t origin)
    {
        std::string line = "load " + std::to_string(number_of_load) + " from " +
                           std::to_string(origin) + " ns: process " +
                           std::to_string(s.head.pid) + ", " + s.os_name + ", " +
                           s.application + ", started " + utc_text(s.head.start_utc_ns) + ", " +
                           std::to_string(s.records.size()) + " records";
        if (s.head.form == CAPTURE_FORM_RING)
            line += ", a ring as its process left it";
        // The limit takes precedence: a load that reached it is not also described as lacking an
        // unload.
        if (s.full)
            line += ", ended at its limit (" + std::to_string(s.dropped) + " records not written)";
        else if (!s.ended)
            line += ", not ended by an unload";
        return line;
    }
};

} // namespace

void vcd_build(const cap_file &f, vcd_trace *out)
{
    *out = vcd_trace{};
    builder b;
    b.t = out;
    b.declare(f);
    // The declarations are already made, so a capture without sessions still yields the two
    // library signals, with no date and no changes.
    if (f.sessions.empty())
        return;
    uint64_t first = f.sessions[0].head.start_utc_ns;
    out->date = utc_text(first);
    uint64_t origin = 0;
    for (size_t i = 0; i < f.sessions.size(); i++) {
        const cap_session &s = f.sessions[i];
        uint32_t n = (uint32_t)i + 1;
        out->loads.push_back(b.load_line(s, n, origin));
        uint64_t last = b.section(s, n, origin);
        // The next load at its distance by the clock, after this one.
        origin = last + 1;
        if (i + 1 < f.sessions.size()) {
            uint64_t start = f.sessions[i + 1].head.start_utc_ns;
            // With the last change at 5000, a load starting 9000 ns after the first begins at
            // 9000, while one starting at 3000 is moved to 5001. Testing start against first
            // guards the unsigned subtraction when the clock was set back.
            if (start > first && start - first > origin)
                origin = start - first;
        }
    }
    if (!f.stopped.empty())
        out->loads.push_back("the file ends early: " + f.stopped);
    // The sort has to be stable: changes of one time keep the order they were made in, and the
    // last of them is the one that counts.
    std::stable_sort(out->changes.begin(), out->changes.end(),
                     [](const vcd_change &a, const vcd_change &c) { return a.time_ns < c.time_ns; });
}
