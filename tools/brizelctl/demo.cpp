// demo: the tool's commands in the order a board bring-up takes them.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "brizel_qor.h"
#include "cli.h"
#include "os/os_bus.h"

namespace fs = std::filesystem;

namespace {

const char *const SYSTEM_VAR = "PLXSIM_SYSTEM";

// Where the package installs it, and the build tree copies it: the same
// place relative to the tool on every system.
std::string demo_system_file()
{
    std::string exe = sys_exe_path();
    if (exe.empty())
        return "";
    fs::path file = fs::path(exe).parent_path() / ".." / "share" / "brizel_qor" / "demo-system.txt";
    return file.lexically_normal().string();
}

bool simulated()
{
    return os_bus_bind() != 0;
}

} // namespace

// Without a system file the simulated board raises no event, and the demo
// would show only time-outs; the user's own choice stands.
void demo_prepare(const session *s)
{
    const char *own = getenv(SYSTEM_VAR);
    if (!simulated() || (own && *own))
        return;
    std::string file = demo_system_file();
    std::error_code ec;
    if (file.empty() || !fs::is_regular_file(file, ec) || !sys_setenv(SYSTEM_VAR, file))
        return;
    if (!s->g.quiet)
        printf("demo: simulated system %s (%s was not set)\n", file.c_str(), SYSTEM_VAR);
}

namespace {

// Time-outs and a count of 0 say nothing by themselves; this says why.
int run_demo_end(session *s, const command &)
{
    if (s->waits_done > 0 || s->g.quiet)
        return EXIT_OK;
    const char *own = getenv(SYSTEM_VAR);
    std::string board = "board " + std::to_string(s->g.board_index);
    if (!simulated())
        printf("demo: no event came: %s is quiet, none of its channels raised one\n",
               board.c_str());
    else if (own && *own)
        printf("demo: no event came: the simulated system %s raises none on %s\n", own,
               board.c_str());
    else
        printf("demo: no event came: the simulated board raises none without a system file, "
               "and the demo's, %s, was not found; %s names one\n",
               demo_system_file().c_str(), SYSTEM_VAR);
    return EXIT_OK;
}

int run_heading(session *s, const command &c)
{
    if (!s->g.quiet)
        printf("== %s\n", c.text.c_str());
    return EXIT_OK;
}

// The demo's own steps, beside the commands of the table that it runs.
const cmd_row k_heading = {.name = "demo", .run = run_heading};
const cmd_row k_end = {.name = "demo", .run = run_demo_end};

command step(const cmd_row *row)
{
    command c;
    c.row = row;
    c.name = row->name;
    return c;
}

void heading(std::vector<command> *plan, const std::string &text)
{
    command c = step(&k_heading);
    c.text = text;
    plan->push_back(c);
}

void demo_plan(unsigned seconds, std::vector<command> *plan)
{
    const uint32_t channels = BRIZEL_WAIT_BOARD_CHANNEL(0) | BRIZEL_WAIT_BOARD_CHANNEL(1);
    command c;

    heading(plan, "information device");
    c = command_make("info");
    c.words = "info";
    plan->push_back(c);

    heading(plan, "set-up: channel events 0 and 1, time count of 100 ms");
    c = command_make("set");
    c.item = item_find("event-enable");
    c.set_value = (int32_t)channels;
    c.words = "set event-enable 0x3";
    plan->push_back(c);
    c.item = item_find("time-ms");
    c.set_value = 100;
    c.words = "set time-ms 100";
    plan->push_back(c);

    heading(plan, "three waits for channel events 0 and 1, time-out 2000 ms");
    c = command_make("wait");
    c.board_mask = channels;
    c.timeout_ms = 2000;
    c.count = 3;
    c.words = "wait --board 0x3 --timeout 2000 --count 3";
    plan->push_back(c);

    heading(plan, "monitor for " + std::to_string(seconds) + " s");
    c = command_make("monitor");
    c.board_given = true;
    c.board_mask = channels;
    c.seconds = seconds;
    c.words = "monitor --board 0x3 --seconds " + std::to_string(seconds);
    plan->push_back(c);

    plan->push_back(step(&k_end));
}

} // namespace

void demo_options(CLI::App *sub, raw *r)
{
    add_number(sub, r, "--seconds", "N", "length of the monitor run, %s (default 3)", 1, 86400,
               number_base::dec);
}

// Its option checked the number.
int demo_convert(const CLI::App &, const raw &r, command *c)
{
    number_or(text_of(r, "--seconds"), 3, &c->seconds);
    return -1;
}

// The steps run as the plan's commands do, within the demo's place in the plan.
int run_demo(session *s, const command &c)
{
    std::vector<command> steps;
    demo_plan(c.seconds, &steps);
    return run_commands(s, steps);
}

bool demo_in(const std::vector<command> &plan)
{
    for (const command &c : plan)
        if (c.row->run == run_demo)
            return true;
    return false;
}
