// The command line's parser for one command between two "--": a CLI11 app
// built from the table of commands (commands.cpp), the strings it fills, and
// what each command's own file needs to add its options and convert them.
#ifndef BRIZELCTL_CLI_H
#define BRIZELCTL_CLI_H

#include <map>

#include <CLI/CLI.hpp>

#include "brizelctl.h"

// The strings of one segment as typed, after their options' checks;
// converted once parsing succeeded.
struct raw {
    std::map<std::string, std::string> text; // by option or argument name: "--timeout", "ITEM"
    std::vector<std::string> args;           // the arguments of a command that takes several
    bool json = false;
};

struct segment {
    CLI::App app{"Command-line tool for BRIZEL boards, over the brizel_qor library.", "brizelctl"};
    raw r;
};

// A row of the table of commands. Its functions are in the command's own
// file; a null one has nothing to do. The conversion checks what the options
// could not and gives -1 to go on, else the exit code; mark is where the
// messages of the failed init begin.
using cmd_options = void(CLI::App *sub, raw *r);
using cmd_convert = int(const CLI::App &sub, const raw &r, command *c);
using cmd_run = int(session *s, const command &c);
using cmd_failed_init = void(session *s, const command &c, size_t mark);
using cmd_words = std::vector<std::string>();

struct cmd_row {
    const char *name = nullptr;
    const char *help = nullptr; // its line in the list of commands
    cmd_options *options = nullptr;
    cmd_convert *convert = nullptr;
    cmd_run *run = nullptr;
    cmd_failed_init *failed_init = nullptr; // what it tells when the library's init failed
    cmd_words *first_words = nullptr;       // what Tab offers for its first argument
};

extern const cmd_row k_commands[];
extern const int k_command_count;
const cmd_row *command_find(const std::string &name);
// A command of the table with nothing given, for a plan the tool makes itself.
command command_make(const char *name);

// Where command lines come from: the command line itself, or the shell's
// lines, which take neither --log nor --version and whose help is the shell's.
enum class cli_place { command_line, shell };
void cli_set_place(cli_place place);
cli_place cli_get_place();

// Global options are taken only in the first command.
void cli_build(segment *s, globals *g, bool first);
// Whether a command's subcommands are its actions (reg read), which its arguments follow.
bool takes_action(const CLI::App *sub);

// What the commands' options share.
extern const char *const k_json_help;
void add_json(CLI::App *sub, raw *r, const char *help = k_json_help);
// An option or argument whose text lands in r->text under its name.
CLI::Option *add_text(CLI::App *sub, raw *r, const std::string &name, const std::string &help);
// An option of a number in min..max, whose help states the range where it
// says %s; passed on in decimal, so that CLI11's own conversion never reads
// "010" as octal.
CLI::Option *add_number(CLI::App *sub, raw *r, const std::string &name, const char *type,
                        const std::string &help, uint32_t min, uint32_t max, number_base base);
// Any number: its range is checked once the command is known (set's VALUE).
extern const CLI::Validator k_number;

// What the commands' conversions share: the text of an option or argument,
// "" when it was not given; a number read from it, or fallback for none.
std::string text_of(const raw &r, const std::string &name);
bool number_or(const std::string &text, uint32_t fallback, uint32_t *out);

// A typing error: the message and the pointer to help on standard error;
// the exit code of a usage error.
int usage(const std::string &message);

#endif
