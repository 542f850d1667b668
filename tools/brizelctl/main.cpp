// brizelctl: brings a BRIZEL board up, pokes its registers and watches its
// events, through the library's five exported functions. It also reads the
// PLX API it shares with the library, to place boards on the bus and tell
// the platform, but drives no board through it.
#include <cstdio>

#include "brizelctl.h"
#include "capture/capture_cmd.h"
#include "json.h"
#include "shell.h"

static int run_command(session *s, const command &c)
{
    switch (c.kind) {
    case cmd_kind::info: return run_info(s, c);
    case cmd_kind::list: return run_list(s, c);
    case cmd_kind::reg: return run_reg(s, c);
    case cmd_kind::get: return run_get(s, c);
    case cmd_kind::set: return run_set(s, c);
    case cmd_kind::init: return run_init(s);
    case cmd_kind::wait: return run_wait(s, c);
    case cmd_kind::monitor: return run_monitor(s, c);
    case cmd_kind::report: return run_report(s, c);
    case cmd_kind::shell: break; // runs alone, by shell_main
    case cmd_kind::demo_end: return run_demo_end(s);
    case cmd_kind::heading:
        if (!s->g.quiet)
            printf("== %s\n", c.text.c_str());
        return EXIT_OK;
    }
    return EXIT_USAGE;
}

// A command asked for JSON that fails prints one object with its messages.
static int run(session *s, const command &c)
{
    size_t mark = said_mark();
    int rc = run_command(s, c);
    if (c.json && rc != EXIT_OK && rc != EXIT_INTERRUPTED)
        json_failure(s, command_name(c), mark, rc);
    return rc;
}

int run_plan(session *s, const std::vector<command> &plan)
{
    int rc = EXIT_OK;
    s->left_out = false;
    for (size_t i = 0; rc == EXIT_OK && i < plan.size(); i++) {
        if (interrupted())
            return EXIT_INTERRUPTED;
        rc = run(s, plan[i]);
        // Output in order with the messages on stderr, also when piped.
        fflush(stdout);
    }
    if (rc == EXIT_OK && interrupted())
        rc = EXIT_INTERRUPTED;
    // A board left out is told at once, and the commands after it still run.
    if (rc == EXIT_OK && s->left_out)
        rc = EXIT_LEFT_OUT;
    return rc;
}

bool plan_json(const std::vector<command> &plan)
{
    for (const command &c : plan)
        if (c.json)
            return true;
    return false;
}

// What the plan's report, or its first command asked for JSON, prints when init failed.
static void init_failed(session *s, const std::vector<command> &plan, size_t mark)
{
    for (const command &c : plan)
        if (c.kind == cmd_kind::report) {
            report_failed_init(s, c, mark);
            return;
        }
    for (const command &c : plan)
        if (c.json) {
            json_failure(s, command_name(c), mark, EXIT_LIBRARY);
            return;
        }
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
    size_t mark = said_mark();
    rc = session_init(&s);
    if (rc == EXIT_OK)
        rc = run_plan(&s, plan);
    else
        init_failed(&s, plan, mark);
    int closed = session_close(&s);
    if (rc == EXIT_OK || rc == EXIT_LEFT_OUT)
        rc = closed != EXIT_OK ? closed : rc;
    log_note_print(s, plan_json(plan));
    return rc;
}
