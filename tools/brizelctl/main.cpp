// brizelctl: brings a BRIZEL board up, pokes its registers and watches its
// events, through the library's five exported functions. It also reads the
// PLX API it shares with the library, to place boards on the bus and tell
// the platform, but drives no board through it.
#include <cstdio>

#include "capture/capture_cmd.h"
#include "cli.h"
#include "json.h"
#include "shell.h"

// A command asked for JSON that fails prints one object with its messages.
static int run(session *s, const command &c)
{
    size_t mark = said_mark();
    int rc = c.row->run(s, c);
    if (c.json && rc != EXIT_OK && rc != EXIT_INTERRUPTED)
        json_failure(s, c.name, mark, rc);
    return rc;
}

int run_commands(session *s, const std::vector<command> &commands)
{
    int rc = EXIT_OK;
    for (size_t i = 0; rc == EXIT_OK && i < commands.size(); i++) {
        if (interrupted())
            return EXIT_INTERRUPTED;
        rc = run(s, commands[i]);
        // Output in order with the messages on stderr, also when piped.
        fflush(stdout);
    }
    return rc;
}

int run_plan(session *s, const std::vector<command> &plan)
{
    s->left_out = false;
    int rc = run_commands(s, plan);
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
        if (c.row->failed_init) {
            c.row->failed_init(s, c, mark);
            return;
        }
    for (const command &c : plan)
        if (c.json) {
            json_failure(s, c.name, mark, EXIT_LIBRARY);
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
    int rc = parse_invocation(argc, argv, &s.g, &plan);
    if (rc >= 0)
        return rc;
    rc = shell_main(s.g, plan);
    if (rc >= 0)
        return rc;
    bool demo = demo_in(plan);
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
