// The command line's parser for one command between two "--": a CLI11 app
// and the strings it fills.
#ifndef BRIZELCTL_CLI_H
#define BRIZELCTL_CLI_H

#include <CLI/CLI.hpp>

#include "brizelctl.h"

// The strings of one segment as typed; converted once parsing succeeded.
struct raw {
    std::vector<std::string> reg_args;
    std::string space, size, offset;
    std::string item, value;
    std::string main_mask, board_mask, timeout;
    unsigned count = 1;
    unsigned seconds = 0;
    bool json = false;
};

struct segment {
    CLI::App app{"Command-line tool for BRIZEL boards, over the brizel_qor library.", "brizelctl"};
    raw r;
    CLI::App *info, *list, *report, *reg, *reg_read, *reg_write, *reg_modify, *get, *set, *init,
        *wait, *monitor, *demo, *shell;
};

// Where command lines come from: the command line itself, or the shell's
// lines, which take neither --log nor --version and whose help is the shell's.
enum class cli_place { command_line, shell };
void cli_set_place(cli_place place);
cli_place cli_get_place();

// Global options are taken only in the first command.
void cli_build(segment *s, globals *g, bool first);

// A typing error: the message and the pointer to help on standard error;
// the exit code of a usage error.
int usage(const std::string &message);

#endif
