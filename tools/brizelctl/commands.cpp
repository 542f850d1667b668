// The tool's commands, a row each: the word that names it, its line in the
// help, the function that adds its options and arguments to its CLI11
// subcommand, the one that converts what was parsed into the command, and
// the one that runs it. The command line, the shell and its Tab completion
// all read this table; each command's functions are in its own file, so a
// new command is its row here and its file.
//
// `brizelctl capture` is no row: it reads capture files, not boards, and
// main() hands it the words before this parser sees them (capture/).
#include "cli.h"

// cmd_info.cpp, cmd_list.cpp, cmd_report.cpp
cmd_run run_info, run_list, run_report;
cmd_failed_init report_failed_init;
// cmd_reg.cpp
cmd_options reg_options;
cmd_convert reg_convert;
cmd_run run_reg;
cmd_words reg_words;
// cmd_settings.cpp
cmd_options get_options, set_options;
cmd_convert get_convert, set_convert;
cmd_run run_get, run_set, run_init;
cmd_words get_words, set_words;
// cmd_wait.cpp, cmd_monitor.cpp
cmd_options wait_options, monitor_options;
cmd_convert wait_convert, monitor_convert;
cmd_run run_wait, run_monitor;
// demo.cpp, shell.cpp
cmd_options demo_options, shell_options;
cmd_convert demo_convert;
cmd_run run_demo, run_shell;

namespace {

void json_options(CLI::App *sub, raw *r)
{
    add_json(sub, r);
}

} // namespace

const cmd_row k_commands[] = {
    {.name = "info",
     .help = "print the information device text",
     .options = json_options,
     .run = run_info},
    {.name = "list",
     .help = "list the boards with index, handle and type",
     .options = json_options,
     .run = run_list},
    {.name = "report",
     .help = "one text for a problem report: versions, platform, boards, registers, PCI devices "
             "and this run's log",
     .options = json_options,
     .run = run_report,
     .failed_init = report_failed_init},
    {.name = "reg",
     .help = "read, write or modify a register",
     .options = reg_options,
     .convert = reg_convert,
     .run = run_reg,
     .first_words = reg_words},
    {.name = "get",
     .help = "read a board setting",
     .options = get_options,
     .convert = get_convert,
     .run = run_get,
     .first_words = get_words},
    {.name = "set",
     .help = "change a board setting; prints what it reads back",
     .options = set_options,
     .convert = set_convert,
     .run = run_set,
     .first_words = set_words},
    {.name = "init",
     .help = "reset the board's registers (BRIZEL_IOCTL_INITIALIZE)",
     .run = run_init},
    {.name = "wait",
     .help = "wait for events; prints how each wait ended",
     .options = wait_options,
     .convert = wait_convert,
     .run = run_wait},
    {.name = "monitor",
     .help = "count board events per channel, refreshed once a second",
     .options = monitor_options,
     .convert = monitor_convert,
     .run = run_monitor},
    {.name = "demo",
     .help = "information, set-up, three waits and a monitor run",
     .options = demo_options,
     .convert = demo_convert,
     .run = run_demo},
    // It runs alone, in place of a plan (shell_main): run_shell is never reached.
    {.name = "shell",
     .help = "a prompt for commands, one line each, on boards kept open",
     .options = shell_options,
     .run = run_shell},
};
const int k_command_count = (int)(sizeof k_commands / sizeof k_commands[0]);

const cmd_row *command_find(const std::string &name)
{
    return find_named(k_commands, k_command_count, name);
}

command command_make(const char *name)
{
    command c;
    c.row = command_find(name);
    c.name = name;
    return c;
}
