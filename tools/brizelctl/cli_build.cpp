// The command line's words, options and help texts, in CLI11's terms.
#include <cstdio>

#include "brizel_qor.h"
#include "cli.h"
#include "shell.h"

namespace {

// The raw string starts with a line break and is printed as laid out here. Its exit codes and
// defaults are plain text, so a change to them elsewhere has to be made here too.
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

// Shared by the commands that print a single object; monitor prints one a line and has its own
// text.
const char *const k_json_help = "print one JSON object instead of the text (docs/tool.md)";

// Any number: its range is checked once the command is known (set's VALUE).
std::string number_check(std::string &text)
{
    // An empty result means accepted to CLI11. A number that is too large passes here, and
    // resolve() then refuses it with the range of the item named.
    uint32_t v;
    return parse_number(text, &v) == number_kind::not_a_number ? not_a_number(text) : "";
}

// The empty description keeps CLI11 from adding a text of the validator's own to the option's
// help.
const CLI::Validator k_number(number_check, "");

// A number in min..max, with the range that the option's help states; passed
// on in decimal, so that CLI11's own conversion never reads "010" as octal.
CLI::Validator number_in(uint32_t min, uint32_t max, number_base base)
{
    // The lambda captures by value because the validator is kept by its option and runs long after
    // this function has returned. It has to be attached with transform(): check() would drop the
    // rewritten text.
    return CLI::Validator(
        [min, max, base](std::string &text) {
            uint32_t v = 0;
            // On failure the text stays as typed and the message goes back to CLI11. On success
            // "0x48" becomes "72", which resolve() or CLI11 then converts.
            std::string why = check_number(text, min, max, base, &v);
            if (why.empty())
                text = std::to_string(v);
            return why;
        },
        "");
}

// Built from the same table that resolve_reg_def searches for labels and lists in its error, so a
// new register shows up in the help by itself.
std::string list_registers()
{
    std::string out = "\nRegister names:\n";
    for (int i = 0; i < k_reg_name_count; i++) {
        char line[128];
        // A line of more than 127 characters is cut, its line break included, so a table's help
        // text has to stay short.
        snprintf(line, sizeof line, "  %-17s %s\n", k_reg_names[i].name, k_reg_names[i].help);
        out += line;
    }
    // By this layout space 2, size 4 and offset 0x10 give 2 + (3 << 3) + (0x10 << 5) = 538, or
    // 0x21A.
    return out + "Or a reg_def number (space bits 0..2, size - 1 in bits 3..4, offset in bits 5..20),\n"
                 "or --space S --size N --offset O in place of the register.";
}

std::string list_items(bool settable_only)
{
    std::string out = "\nItems:\n";
    for (int i = 0; i < k_item_count; i++) {
        const item_def &it = k_items[i];
        // The help of set leaves out the read-only items, while that of get shows all of them.
        if (settable_only && !it.settable)
            continue;
        char line[160];
        // The range comes from item_range, as in the usage error of set, so help and error agree.
        if (it.settable)
            snprintf(line, sizeof line, "  %-13s %s; %s\n", it.name, it.help,
                     item_range(&it).c_str());
        else
            snprintf(line, sizeof line, "  %-13s %s; read only\n", it.name, it.help);
        out += line;
    }
    return out;
}

// Holds the read-only items too, so that set with one of them gets past the parser and resolve()
// can say that it is read only.
std::vector<std::string> item_names()
{
    std::vector<std::string> names;
    for (int i = 0; i < k_item_count; i++)
        names.push_back(k_items[i].name);
    return names;
}

// The three actions fill the same strings of s->r, which is sound because only one of them can be
// given. s->reg must exist already. The args text is only help: resolve_reg checks how many words
// came.
CLI::App *add_reg_action(segment *s, const char *name, const char *what, const char *args)
{
    CLI::App *a = s->reg->add_subcommand(name, what);
    // The option fills a vector, so register, VALUE and MASK all land in reg_args in the order
    // typed. It is not required, since with --space a read has no word at all.
    a->add_option("REGISTER", s->r.reg_args, args)->type_name("");
    a->add_option("--space", s->r.space,
                  "space of a composed definition, 0..7: 0..5 BAR, 6 configuration, 7 alternate")
        ->type_name("S")
        ->transform(number_in(0, 7, number_base::dec));
    a->add_option("--size", s->r.size, "access size in bytes, 1..4")
        ->type_name("N")
        ->transform(number_in(1, 4, number_base::dec));
    a->add_option("--offset", s->r.offset, "byte offset, 0..0xFFFF")
        ->type_name("O")
        ->transform(number_in(0, 0xFFFF, number_base::hex));
    a->footer(list_registers());
    return a;
}

// These options write straight into g, not into the segment, and so hold for the commands that
// follow as well.
void build_globals(CLI::App &app, globals *g)
{
    // The help spells out 31 while the check takes BRIZEL_MAX_BOARDS - 1, so a change of the
    // constant needs a change of this text.
    app.add_option("--board-index", g->board_index, "board to open, 0..31 (default 0)")
        ->type_name("N")
        ->transform(number_in(0, BRIZEL_MAX_BOARDS - 1, number_base::dec));
    app.add_flag("--exclusive", g->exclusive, "open the board unshared (default shared)");
    app.add_flag("--quiet", g->quiet, "print bare values only");
    CLI::Option *log =
        app.add_option("--log", g->log,
                       "library log file for this run, unless the environment names one")
            ->type_name("FILE");
    // CLI11 throws CallForVersion for this flag; parse_segment catches it and prints the string.
    CLI::Option *version = app.set_version_flag("--version", "brizelctl " BRIZEL_QOR_VERSION_STRING,
                                                "print the tool's version and exit");
    // A shell line refuses both (shell.cpp): its help leaves them out.
    if (cli_get_place() == cli_place::shell) {
        // An option in the empty group is left out of the help but is still parsed.
        log->group("");
        version->group("");
    }
}

void build_registers(segment *s)
{
    s->reg = s->app.add_subcommand("reg", "read, write or modify a register");
    // Exactly one action must follow. resolve_reg counts on it, as it takes whatever is neither
    // write nor modify for a read.
    s->reg->require_subcommand(1, 1);
    s->reg_read = add_reg_action(s, "read", "read a register", "REGISTER (none with --space)");
    // Only read has --json; after write or modify it is an unknown option and so a usage error.
    s->reg_read->add_flag("--json", s->r.json, k_json_help);
    s->reg_write = add_reg_action(s, "write", "write a register",
                                  "REGISTER VALUE (VALUE alone with --space)");
    s->reg_modify = add_reg_action(s, "modify", "replace the bits of MASK with those of VALUE",
                                   "REGISTER VALUE MASK (VALUE MASK with --space)");
}

void build_settings(segment *s)
{
    raw &r = s->r;
    CLI::Validator items = CLI::IsMember(item_names());
    // Without this the help would repeat all item names beside ITEM, which the footer already
    // lists with their ranges.
    items.description("");
    s->get = s->app.add_subcommand("get", "read a board setting");
    s->get->add_option("ITEM", r.item, "setting, below")->required()->type_name("")->check(items);
    s->get->add_flag("--json", r.json, k_json_help);
    s->get->footer(list_items(false));
    s->set = s->app.add_subcommand("set", "change a board setting; prints what it reads back");
    // resolve() looks into the item it finds for set without testing for null, so both required()
    // and the membership check have to stay.
    s->set->add_option("ITEM", r.item, "setting, below")->required()->type_name("")->check(items);
    // check() leaves VALUE as typed, so the range message in resolve() can quote the user's own
    // words.
    s->set->add_option("VALUE", r.value, "new value")->required()->type_name("")->check(k_number);
    s->set->footer(list_items(true));
    s->init = s->app.add_subcommand("init", "reset the board's registers (BRIZEL_IOCTL_INITIALIZE)");
}

void build_events(segment *s)
{
    raw &r = s->r;
    s->wait = s->app.add_subcommand("wait", "wait for events; prints how each wait ended");
    // The masks stay strings so that "not given" differs from 0. With neither mask, wait takes all
    // board events; with "--main 0" the string is "0", not empty, and the board mask becomes 0.
    s->wait->add_option("--main", r.main_mask, "main events, bits 0..6: 0..0x7F")
        ->type_name("MASK")
        ->transform(number_in(0, BRIZEL_WAIT_MAIN_ALL, number_base::hex));
    s->wait->add_option("--board", r.board_mask,
                        "board events, 0..0x1FFFFFF: channels in bits 0..23, control in bit 24 "
                        "(default without --main: all)")
        ->type_name("MASK")
        ->transform(number_in(0, BRIZEL_WAIT_BOARD_ALL, number_base::hex));
    s->wait->add_option("--timeout", r.timeout, "time-out in ms, 0..3600000 (default 0: none)")
        ->type_name("MS")
        ->transform(number_in(0, 3600000, number_base::dec));
    // CLI11 converts this one to unsigned itself, so it relies on the decimal text that number_in
    // passes on. When absent, the 1 set in raw stands.
    s->wait->add_option("--count", r.count,
                        "number of waits, one after the other, 1..1000000 (default 1)")
        ->type_name("N")
        ->transform(number_in(1, 1000000, number_base::dec));
    s->monitor = s->app.add_subcommand("monitor", "count board events per channel, refreshed once a second");
    // resolve() sets board_given from whether this string is empty, so an explicit 0 is not the
    // same as leaving the option out.
    s->monitor->add_option("--board", r.board_mask,
                           "enable these board events first, 0..0x1FFFFFF: channels in bits "
                           "0..23, control in bit 24")
        ->type_name("MASK")
        ->transform(number_in(0, BRIZEL_WAIT_BOARD_ALL, number_base::hex));
    // The range starts at 1, which leaves 0 in raw to mean that no length was given.
    s->monitor->add_option("--seconds", r.seconds, "stop after 1..86400 seconds (default: at Ctrl-C)")
        ->type_name("N")
        ->transform(number_in(1, 86400, number_base::dec));
    s->monitor->add_flag("--json", r.json, "print one JSON object a line instead of the text "
                                           "(docs/tool.md)");
    s->demo = s->app.add_subcommand("demo", "information, set-up, three waits and a monitor run");
    // Shares r.seconds with monitor; for a 0 resolve() puts in the 3 that the help names.
    s->demo->add_option("--seconds", r.seconds, "length of the monitor run, 1..86400 (default 3)")
        ->type_name("N")
        ->transform(number_in(1, 86400, number_base::dec));
}

} // namespace

// The options keep references into s->r and g, so both must stay in place until parsing is done.
// resolve() later compares the subcommand pointers set here to learn which command was given.
void cli_build(segment *s, globals *g, bool first)
{
    CLI::App &app = s->app;
    // Subcommands share their parent's formatter, so these labels appear in their help too.
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.get_formatter()->label("SUBCOMMANDS", "COMMANDS");
    // Exactly one command a segment. resolve() counts on it, since its last branch takes anything
    // left over for demo.
    app.require_subcommand(1, 1);
    // Lets "info --quiet" work: an option that the subcommand does not know is offered to its
    // parent. It is set before the subcommands are added because they inherit it when they are
    // made.
    app.fallthrough();
    // In a later command the global options are unknown to CLI11, but check_words has by then
    // refused them with a clearer message.
    if (first)
        build_globals(app, g);
    s->info = app.add_subcommand("info", "print the information device text");
    s->info->add_flag("--json", s->r.json, k_json_help);
    s->list = app.add_subcommand("list", "list the boards with index, handle and type");
    s->list->add_flag("--json", s->r.json, k_json_help);
    s->report = app.add_subcommand("report", "one text for a problem report: versions, platform, "
                                             "boards, registers, PCI devices and this run's log");
    s->report->add_flag("--json", s->r.json, k_json_help);
    build_registers(s);
    build_settings(s);
    build_events(s);
    s->shell = app.add_subcommand("shell", "a prompt for commands, one line each, on boards kept open");
    s->shell->footer(shell_footer());
    // The empty filter asks for all defined subcommands rather than those parsed, so this must
    // come after the last of them is added.
    for (CLI::App *sub : app.get_subcommands({}))
        sub->group("Commands");
    // The actions of reg are children of reg, not of the app, so the loop above does not reach
    // them.
    for (CLI::App *sub : s->reg->get_subcommands({}))
        sub->group("Commands");
    // Set last, since subcommands take the footer of their parent.
    app.footer(k_footer);
}

