// Parsing of `brizelctl capture show|vcd|replay FILE ...`.
#include <cstdio>
#include <cstring>

#include "CLI/CLI.hpp"
#include "capture/capture_cmd.h"

namespace {

const char *const k_capture_help = R"(
A capture is made by the library itself while an application runs with
BRIZEL_QOR_CAPTURE=FILE (docs/capture.md). Exit codes: 0 done, 1 a replay
that diverged, 2 a usage error or a file that is no readable capture.)";

int unreadable(const std::string &file, const std::string &why)
{
    fprintf(stderr, "brizelctl: capture: %s: not a readable capture: %s\n", file.c_str(),
            why.c_str());
    return CAPTURE_EXIT_UNREADABLE;
}

} // namespace

int capture_main(int argc, char **argv)
{
    // The literal word is compared before any CLI11 object exists, so other commands pass through
    // without their arguments being parsed or rejected here.
    if (argc < 2 || strcmp(argv[1], "capture") != 0)
        return -1;
    CLI::App app("brizelctl capture: show a capture, turn it into a waveform, or replay it",
                 "brizelctl capture");
    app.footer(k_capture_help);
    // A path such as /captures/run.pcapng is a file, not a Windows-style option.
    app.allow_windows_style_options(false);
    // Exactly one subcommand must be given; with none, parse throws. The last return of this
    // function relies on it.
    app.require_subcommand(1);
    // The options bind to this object by reference, so it must outlive the parse. The three FILE
    // options share one field, as a single subcommand is accepted.
    capture_args a;
    CLI::App *show = app.add_subcommand("show", "one line per record: time, thread, what");
    show->add_option("FILE", a.file, "the capture")->required();
    show->add_flag("--summary", a.summary,
                   "counts of calls by kind, failures, wait outcomes, the time span and the "
                   "busiest threads, in place of the records");
    show->add_option("--board", a.board, "only this board's records: PCI location or index");
    show->add_option("--thread", a.thread, "only this thread's records");
    show->add_option("--from", a.from_ms, "only records from this many ms after the start");
    show->add_option("--to", a.to_ms, "only records up to this many ms after the start");
    CLI::App *vcd = app.add_subcommand("vcd", "a Value Change Dump of each board's registers");
    vcd->add_option("FILE", a.file, "the capture")->required();
    vcd->add_option("-o,--output", a.out, "the VCD file to write")->required();
    CLI::App *replay = app.add_subcommand(
        "replay", "the capture played back on the simulator, compared record by record");
    replay->add_option("FILE", a.file, "the capture")->required();
    try {
        // Dropping the program's name puts "capture" where CLI11 expects argv[0], so parsing
        // proper starts at the subcommand.
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::ParseError &e) {
        // CLI11 prints the help or the error text and returns 0 for a help request. Its other
        // codes are folded into 2, which keeps 1 for a diverged replay.
        int rc = app.exit(e);
        return rc == 0 ? CAPTURE_EXIT_OK : CAPTURE_EXIT_UNREADABLE;
    }
    // The value cannot tell --thread 0 from no option, as both leave 0, so the option's presence
    // is kept apart.
    a.thread_given = show->count("--thread") > 0;
    cap_file f;
    std::string why;
    // A file that was read but stops early gets past this; the commands report f.stopped
    // themselves.
    if (!cap_read(a.file, &f, &why))
        return unreadable(a.file, why);
    if (app.got_subcommand(show))
        return capture_show(a, f);
    if (app.got_subcommand(vcd))
        return capture_vcd(a, f);
    return capture_replay(a, f);
}
