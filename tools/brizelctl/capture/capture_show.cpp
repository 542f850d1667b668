// brizelctl capture show: each section under its header line, its records one
// a line, or counted with --summary; --board, --thread, --from and --to select.
#include <cinttypes>
#include <cmath>

#include "capture/show.h"

namespace {

std::string size_text(uint64_t bytes)
{
    const uint64_t mib = 1024u * 1024u;
    // Only an exact multiple is shortened, so nothing is rounded away: 1048576 gives "1 MiB" and
    // 1572864 stays "1572864 bytes". Zero is a multiple too and is kept out to read as "0 bytes".
    if (bytes != 0 && bytes % mib == 0)
        return std::to_string(bytes / mib) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string ring_text(const capture_session_body &h)
{
    return size_text(h.head_bytes) + " kept from the start, " + size_text(h.ring_bytes) + " round";
}

std::string form_text(const capture_session_body &h)
{
    switch (h.form) {
    case CAPTURE_FORM_LINEAR: return "linear, limit " + size_text(h.ring_bytes);
    case CAPTURE_FORM_RING: return "ring as its process left it, " + ring_text(h);
    case CAPTURE_FORM_UNROLLED: return "ring put in order, " + ring_text(h);
    default: break;
    }
    // An unknown form is shown by its number rather than refused, so the rest of the section can
    // still be listed.
    return "form " + std::to_string(h.form);
}

std::string platform_text(uint8_t platform)
{
    switch (platform) {
    case CAPTURE_WINDOWS: return "Windows";
    case CAPTURE_POSIX: return "Linux";
    default: break;
    }
    return "platform " + std::to_string(platform);
}

// The options in the form selected() tests. A negative from_ms or to_ms means that side is open,
// and its ns counterpart then has no meaning.
struct selection {
    show_board board;
    bool thread_given = false;
    uint32_t thread = 0;
    double from_ms = -1, to_ms = -1;
    int64_t from_ns = 0, to_ns = 0;
};

// Milliseconds to nanoseconds, rounded, within what the times can hold.
int64_t ms_to_ns(double ms)
{
    // 9e12 ms is 9e18 ns, just under INT64_MAX (about 9.22e18), so the cast below the cap cannot
    // overflow. For example, 1.5 ms gives 1500000.
    return ms >= 9e12 ? INT64_MAX : (int64_t)llround(ms * 1e6);
}

bool selected(const show_section &x, const selection &sel, int32_t board_interface,
              const cap_record &r)
{
    if (r.kind == CAPTURE_RECORD_SESSION)
        return false; // the header line shows it
    if (sel.board.by != board_by::any && (int64_t)r.interface != board_interface)
        return false;
    if (sel.thread_given && r.thread != sel.thread)
        return false;
    // In whole nanoseconds: a time copied from a line selects that line.
    int64_t ns = show_since_start(*x.s, r);
    // Both ends are inclusive, so --from and --to with the same time select the records of that
    // very nanosecond.
    return (sel.from_ms < 0 || ns >= sel.from_ns) && (sel.to_ms < 0 || ns <= sel.to_ns);
}

int refuse(FILE *err, const std::string &what)
{
    fprintf(err, "brizelctl: capture show: %s\n", what.c_str());
    return CAPTURE_EXIT_UNREADABLE;
}

} // namespace

// The number counts from 1. Version and library name are text out of the capture and go through
// show_printable before they reach the terminal.
std::string show_header(const show_section &x, size_t number)
{
    const cap_session &s = *x.s;
    char pid[16];
    snprintf(pid, sizeof pid, "%" PRIu32, s.head.pid);
    return "== section " + std::to_string(number) + ": brizel_qor " + show_printable(s.version) +
           " (" + std::to_string(s.head.pointer_bits) + "-bit), " +
           platform_text(s.head.platform) + ", pid " + pid + ", PLX library " +
           (s.plx_file.empty() ? std::string("not named") : show_printable(s.plx_file)) +
           ", started " + show_date(s.head.start_utc_ns) + ", PLX API " +
           (x.api.empty() ? std::string("not recorded") : x.api) + ", " + form_text(s.head);
}

// Options are checked and the board is looked up in the sections before anything goes to out, so a
// refusal leaves out empty. The streams are parameters, and capture_show passes the standard ones.
int show_capture(const capture_args &a, const cap_file &f, FILE *out, FILE *err)
{
    selection sel;
    if (!a.board.empty()) {
        std::string why = show_board_parse(a.board, &sel.board);
        if (!why.empty())
            return refuse(err, why);
    }
    sel.thread_given = a.thread_given;
    sel.thread = a.thread;
    sel.from_ms = a.from_ms;
    sel.to_ms = a.to_ms;
    const struct {
        const char *name;
        double ms;
    } times[] = {{"--from", a.from_ms}, {"--to", a.to_ms}};
    // The finite test must come first in effect: a NaN is not below 0 and would pass the range
    // test, and llround has no defined result for it or for an infinity.
    for (const auto &t : times) {
        // -1 is the frame's word for an option not given.
        if (!std::isfinite(t.ms) || (t.ms < 0 && t.ms != -1)) {
            char what[96];
            snprintf(what, sizeof what, "%s %g: takes ms from the section's start, 0 or more",
                     t.name, t.ms);
            return refuse(err, what);
        }
    }
    sel.from_ns = ms_to_ns(sel.from_ms);
    sel.to_ns = ms_to_ns(sel.to_ms);
    // Compared only when both ends are given, as an open end is -1 and would look earlier than any
    // start.
    if (sel.from_ms >= 0 && sel.to_ms >= 0 && sel.from_ms > sel.to_ms) {
        char what[96];
        snprintf(what, sizeof what, "--from %g is after --to %g", sel.from_ms, sel.to_ms);
        return refuse(err, what);
    }

    std::vector<show_section> sections(f.sessions.size());
    // The board is resolved once per section, since each section has its own interface numbers. -1
    // marks a section without the board, or that no board was asked for.
    std::vector<int32_t> board_interface(f.sessions.size(), -1);
    bool board_found = false;
    for (size_t k = 0; k < f.sessions.size(); k++) {
        show_prepare(f.sessions[k], &sections[k]);
        if (sel.board.by != board_by::any)
            board_interface[k] = show_board_interface(sections[k], sel.board);
        // One section with the board is enough to go on; only a board found in none of them is
        // refused.
        board_found |= board_interface[k] >= 0;
    }
    if (sel.board.by != board_by::any && !board_found)
        return refuse(err, "--board " + show_printable(a.board) + ": no such board in " +
                               show_printable(a.file));

    for (size_t k = 0; k < sections.size(); k++) {
        const show_section &x = sections[k];
        fprintf(out, "%s\n%s\n", show_header(x, k + 1).c_str(), show_boards(x).c_str());
        // Positions rather than records are collected, because show_line and show_summary work
        // from the section and an index into it.
        std::vector<size_t> chosen;
        for (size_t i = 0; i < x.s->records.size(); i++)
            if (selected(x, sel, board_interface[k], x.s->records[i]))
                chosen.push_back(i);
        if (a.summary) {
            show_summary(x, chosen, out);
            continue;
        }
        for (size_t i : chosen)
            fprintf(out, "%s\n", show_line(x, i).c_str());
    }
    // Flushing first keeps the message about an early stop after the records when both streams go
    // to the same place. The stop does not change the exit code.
    fflush(out);
    if (!f.stopped.empty())
        fprintf(err, "brizelctl: capture show: %s: the capture stops early: %s\n",
                show_printable(a.file).c_str(), f.stopped.c_str());
    return CAPTURE_EXIT_OK;
}

int capture_show(const capture_args &a, const cap_file &f)
{
    return show_capture(a, f, stdout, stderr);
}
