// The command line's CLI11 app: the global options, a subcommand for each row
// of the table of commands, and what the commands' options share.
#include "brizel_qor.h"
#include "cli.h"

namespace {

const char *const k_footer = R"(
Several commands run on one open board when separated by "--":
  brizelctl set event-enable 0x3 -- wait --board 0x3 --timeout 2000 -- monitor --seconds 3
The library resets the board when its last handle closes, so settings made by one
invocation do not outlive it; chaining keeps them for the commands that follow.
Global options go before or right after the first command. Numbers are decimal or
hexadecimal with 0x. Exit codes: 0 success, 1 library failure, 2 usage error,
3 a board left out (info, list: a device with a BRIZEL board's IDs that the
library did not take, or a board that does not answer), 130 interrupted. The
library's log goes to a file of each run in a per-user directory, unless --log
or BRIZEL_QOR_LOG_FILE or BRIZEL_QOR_LOG_DIR name another.)";

std::string with_range(const std::string &help, uint32_t min, uint32_t max, number_base base)
{
    std::string out = help;
    size_t at = out.find("%s");
    return out.replace(at, 2, range_text(min, max, base));
}

CLI::Validator number_in(uint32_t min, uint32_t max, number_base base)
{
    return CLI::Validator(
        [min, max, base](std::string &text) {
            uint32_t v = 0;
            std::string why = check_number(text, min, max, base, &v);
            if (why.empty())
                text = std::to_string(v);
            return why;
        },
        "");
}

void build_globals(CLI::App &app, globals *g)
{
    const uint32_t last = BRIZEL_MAX_BOARDS - 1;
    app.add_option("--board-index", g->board_index,
                   with_range("board to open, %s (default 0)", 0, last, number_base::dec))
        ->type_name("N")
        ->transform(number_in(0, last, number_base::dec));
    app.add_flag("--exclusive", g->exclusive, "open the board unshared (default shared)");
    app.add_flag("--quiet", g->quiet, "print bare values only");
    CLI::Option *log =
        app.add_option("--log", g->log,
                       "library log file for this run, unless the environment names one")
            ->type_name("FILE");
    CLI::Option *version = app.set_version_flag("--version", "brizelctl " BRIZEL_QOR_VERSION_STRING,
                                                "print the tool's version and exit");
    // A shell line refuses both (shell.cpp): its help leaves them out.
    if (cli_get_place() == cli_place::shell) {
        log->group("");
        version->group("");
    }
}

std::string number_check(std::string &text)
{
    uint32_t v;
    return parse_number(text, &v) == number_kind::not_a_number ? not_a_number(text) : "";
}

} // namespace

const char *const k_json_help = "print one JSON object instead of the text (docs/tool.md)";

void add_json(CLI::App *sub, raw *r, const char *help)
{
    sub->add_flag("--json", r->json, help);
}

CLI::Option *add_text(CLI::App *sub, raw *r, const std::string &name, const std::string &help)
{
    return sub->add_option(name, r->text[name], help);
}

const CLI::Validator k_number(number_check, "");

CLI::Option *add_number(CLI::App *sub, raw *r, const std::string &name, const char *type,
                        const std::string &help, uint32_t min, uint32_t max, number_base base)
{
    return add_text(sub, r, name, with_range(help, min, max, base))
        ->type_name(type)
        ->transform(number_in(min, max, base));
}

bool takes_action(const CLI::App *sub)
{
    return !sub->get_subcommands({}).empty();
}

void cli_build(segment *s, globals *g, bool first)
{
    CLI::App &app = s->app;
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.get_formatter()->label("SUBCOMMANDS", "COMMANDS");
    app.require_subcommand(1, 1);
    app.fallthrough();
    if (first)
        build_globals(app, g);
    for (int i = 0; i < k_command_count; i++) {
        const cmd_row &c = k_commands[i];
        CLI::App *sub = app.add_subcommand(c.name, c.help);
        if (c.options)
            c.options(sub, &s->r);
        sub->group("Commands");
        // Its actions (reg read) are listed as commands too.
        for (CLI::App *action : sub->get_subcommands({}))
            action->group("Commands");
    }
    // Set last, since subcommands take the footer of their parent.
    app.footer(k_footer);
}
