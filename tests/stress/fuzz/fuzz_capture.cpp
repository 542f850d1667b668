// Fuzz target over the capture reader and brizelctl capture show: the input
// is a capture file. cap_parse reads it, and the show runs on what it read,
// refused or not, with each of its selections and the summary. Beyond the
// sanitizers' findings it traps when a refusal gives no reason or one of more
// than a line, when the show writes a byte that is neither printable nor a
// line feed (a damaged file must not reach a terminal's controls), when the
// plain show does not give two header lines per section and one line per
// record but the session records, or when a selection the show was given in
// its own terms is refused.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "capture/show.h"
#include "tests/stress/fuzz/fuzz_trap.h"

namespace {

struct shown {
    std::string out, err;
    int rc;
};

shown run_show(const capture_args &a, const cap_file &f)
{
    char *out_text = nullptr, *err_text = nullptr;
    size_t out_size = 0, err_size = 0;
    FILE *out = open_memstream(&out_text, &out_size);
    FILE *err = open_memstream(&err_text, &err_size);
    if (!out || !err)
        fuzz_trap("open_memstream failed");
    shown s;
    s.rc = show_capture(a, f, out, err);
    fclose(out);
    fclose(err);
    s.out.assign(out_text, out_size);
    s.err.assign(err_text, err_size);
    free(out_text);
    free(err_text);
    return s;
}

void check_text(const char *what, const std::string &text)
{
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = (unsigned char)text[i];
        if (c != '\n' && (c < 0x20 || c >= 0x7F))
            fuzz_trap("%s: byte %zu is 0x%02X", what, i, c);
    }
}

size_t lines(const std::string &text)
{
    size_t n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// The plain show and the summary write nothing on err but a capture's early stop.
void check_plain(const char *what, const shown &s, const cap_file &f)
{
    check_text(what, s.out);
    check_text(what, s.err);
    if (s.rc != CAPTURE_EXIT_OK)
        fuzz_trap("%s: exit code %d, error output: %s", what, s.rc, s.err.c_str());
    if (lines(s.err) != (f.stopped.empty() ? 0u : 1u))
        fuzz_trap("%s: %zu error lines for a capture that %s", what, lines(s.err),
                  f.stopped.empty() ? "ends whole" : "stops early");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_trap_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    cap_file f;
    std::string why;
    bool read = cap_parse(data, size, &f, &why);
    if (!read && (why.empty() || why.find('\n') != std::string::npos))
        fuzz_trap("refused with the reason '%s'", why.c_str());

    capture_args a;
    a.file = "fuzz.pcapng";
    shown all = run_show(a, f);
    check_plain("show", all, f);
    size_t expected = 0;
    for (const cap_session &s : f.sessions) {
        expected += 2;
        for (const cap_record &r : s.records)
            expected += r.kind != CAPTURE_RECORD_SESSION;
    }
    if (lines(all.out) != expected)
        fuzz_trap("show: %zu lines, expected %zu", lines(all.out), expected);

    a.summary = true;
    check_plain("show --summary", run_show(a, f), f);

    // Selections in the capture's own terms: its first thread, the first
    // millisecond, and a board by index and by its first device's location.
    capture_args sel;
    sel.file = a.file;
    for (const cap_session &s : f.sessions) {
        if (!s.records.empty()) {
            sel.thread = s.records.back().thread;
            sel.thread_given = true;
            break;
        }
    }
    sel.from_ms = 0;
    sel.to_ms = 1;
    check_plain("show --thread --from --to", run_show(sel, f), f);

    capture_args board;
    board.file = a.file;
    board.summary = size % 2 == 0;
    for (const char *b : {"0", "1"}) {
        board.board = b;
        shown s = run_show(board, f);
        check_text("show --board", s.out);
        check_text("show --board", s.err);
        if (s.rc != CAPTURE_EXIT_OK &&
            (s.rc != CAPTURE_EXIT_UNREADABLE || lines(s.err) != 1 ||
             s.err.find(": no such board in ") == std::string::npos))
            fuzz_trap("show --board %s: exit code %d, error output: %s", b, s.rc, s.err.c_str());
    }
    for (const cap_session &s : f.sessions) {
        // An interface whose name is a PCI location, as the boards line shows it.
        show_board parsed;
        int32_t location = s.location(1);
        if (location < 0 || !show_board_parse(cap_location_text(location), &parsed).empty())
            continue;
        board.board = cap_location_text(location);
        check_plain("show --board LOCATION", run_show(board, f), f);
        break;
    }
    return 0;
}
