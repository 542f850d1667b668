// brizelctl: brings a BRIZEL board up, pokes its registers and watches its
// events, through the library's five exported functions. It also reads the
// PLX API it shares with the library, to place boards on the bus and tell
// the platform, but drives no board through it.
#include <cstdio>

#include "brizelctl.h"
#include "capture/capture_cmd.h"
#include "shell.h"

static int run(session *s, const command &c)
{
    switch (c.kind) {
    case cmd_kind::info: return run_info(s);
    case cmd_kind::list: return run_list(s);
    case cmd_kind::reg: return run_reg(s, c);
    case cmd_kind::get: return run_get(s, c);
    case cmd_kind::set: return run_set(s, c);
    case cmd_kind::init: return run_init(s);
    case cmd_kind::wait: return run_wait(s, c);
    case cmd_kind::monitor: return run_monitor(s, c);
    case cmd_kind::report: return run_report(s);
    case cmd_kind::shell: break; // runs alone, by shell_main
    case cmd_kind::demo_end: return run_demo_end(s);
    case cmd_kind::heading:
        if (!s->g.quiet)
            printf("== %s\n", c.text.c_str());
        return EXIT_OK;
    }
    return EXIT_USAGE;
}

int run_plan(session *s, const std::vector<command> &plan)
{
    int rc = EXIT_OK;
    for (size_t i = 0; rc == EXIT_OK && i < plan.size(); i++) {
        if (interrupted())
            return EXIT_INTERRUPTED;
        rc = run(s, plan[i]);
        // Output in order with the messages on stderr, also when piped.
        fflush(stdout);
    }
    if (rc == EXIT_OK && interrupted())
        rc = EXIT_INTERRUPTED;
    return rc;
}

int main(int argc, char **argv)
{
    int captured = capture_main(argc, argv);
    if (captured >= 0)
        return captured;
    session s;
    std::vector<command> plan;
    bool demo = false;
    int rc = parse_invocation(argc, argv, &s.g, &plan, &demo);
    if (rc >= 0)
        return rc;
    rc = shell_main(s.g, plan);
    if (rc >= 0)
        return rc;
    rc = log_prepare(&s, demo);
    if (rc >= 0)
        return rc;
    interrupt_install();
    if (demo)
        demo_prepare(&s);
    rc = session_init(&s);
    if (rc == EXIT_OK)
        rc = run_plan(&s, plan);
    else
        report_failed_init(&s, plan);
    int closed = session_close(&s);
    if (rc == EXIT_OK)
        rc = closed;
    if (!s.log_note.empty() && !s.g.quiet)
        printf("log: %s\n", s.log_note.c_str());
    return rc;
}
