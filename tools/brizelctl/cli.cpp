// The command line: commands separated by "--", each parsed and checked
// before the library is touched, so a typing error never half-runs a plan.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "brizel_qor.h"
#include "cli.h"
#include "json.h"

namespace {

cli_place g_place = cli_place::command_line;

// A first word that is not in this table is refused by check_words before CLI11 sees it, so a
// subcommand added in cli_build has to be named here too. command_word searches the same table to
// find which command a message is about.
const char *const k_commands[] = {"info", "list",    "report", "reg",  "get",  "set",
                                  "init", "wait",    "monitor", "demo", "shell"};

// The two of these that take a value, --board-index and --log, are spelled out again in
// check_words and parse_segment, which step over that value. A new global option with a value
// needs an entry in all three places.
const char *const k_globals[] = {"--board-index", "--exclusive", "--quiet", "--log"};

// Matches the option alone or joined to its value: "--log" and "--log=run.txt" match, while
// "--logs" does not, because the prefix test includes the "=".
bool is_global(const std::string &w)
{
    for (const char *o : k_globals)
        if (w == o || w.rfind(std::string(o) + "=", 0) == 0)
            return true;
    return false;
}

// Names an unknown command, or a global option out of place, as such rather
// than as a stray argument.
int check_words(const std::vector<std::string> &words, bool first)
{
    // Looks at all words and not just the leading ones, since cli_build leaves the globals out of
    // the parser for later commands and CLI11 would report them merely as unexpected.
    if (!first)
        for (const std::string &w : words)
            if (is_global(w))
                return usage("the global option " + w + " goes before the first command");
    for (size_t i = 0; i < words.size(); i++) {
        const std::string &w = words[i];
        if (w.rfind("-", 0) == 0) {
            if (!first)
                return -1;
            // Steps over the separate value; otherwise the "2" of "--board-index 2 info" would be
            // reported as an unknown command. The form with "=" carries its value in the same word
            // and needs no step.
            if (w == "--board-index" || w == "--log")
                i++;
            continue;
        }
        for (const char *c : k_commands)
            if (w == c)
                return -1;
        return usage("unknown command '" + w + "'");
    }
    // Reached when the words are options alone, as in "--help" or "--version"; the parser deals
    // with those.
    return -1;
}

// The command that the words name, "reg read" with its action; "" when none.
std::string command_of(const std::vector<std::string> &words)
{
    for (size_t i = 0; i < words.size(); i++)
        for (const char *c : k_commands)
            if (words[i] == c) {
                bool action = words[i] == "reg" && i + 1 < words.size() &&
                              words[i + 1].rfind("-", 0) != 0;
                return words[i] + (action ? " " + words[i + 1] : "");
            }
    return "";
}

// "reg read: " for a message of CLI11, which does not say which command it is
// about; nothing for a message about a global option, which is no command's.
std::string command_word(const std::vector<std::string> &words, const std::string &message)
{
    for (const char *o : k_globals)
        if (message.rfind(std::string(o) + ":", 0) == 0)
            return "";
    std::string command = command_of(words);
    return command.empty() ? "" : command + ": ";
}

// An empty string stands for an option that was not given, and yields the fallback. Callers ignore
// the result because the options' validators have already rejected bad text.
bool number(const std::string &text, uint32_t fallback, uint32_t *out)
{
    if (text.empty()) {
        *out = fallback;
        return true;
    }
    return parse_u32(text, out);
}

// The definition from --space/--size/--offset or from the first argument, which it consumes.
int resolve_reg_def(const raw &r, command *c, std::vector<std::string> *args)
{
    // One of the three options is enough to choose the composed form, so an incomplete set is an
    // error rather than a reason to read the first argument as a register.
    if (!r.space.empty() || !r.size.empty() || !r.offset.empty()) {
        uint32_t space, size, offset;
        if (r.space.empty() || r.size.empty() || r.offset.empty())
            return usage("--space, --size and --offset go together");
        // Their options checked the ranges.
        number(r.space, 0, &space);
        number(r.size, 0, &size);
        number(r.offset, 0, &offset);
        c->def = BRIZEL_REG_DEF(space, size, offset);
    } else {
        if (args->empty())
            return usage(c->words + ": a register is needed");
        // A name takes precedence over a number; the text is tried as a reg_def only when the
        // table does not have it.
        const reg_name *named = reg_find(args->front());
        if (!named && !parse_u32(args->front(), &c->def)) {
            std::string names;
            for (int i = 0; i < k_reg_name_count; i++)
                names += (i ? "," : "") + std::string(k_reg_names[i].name);
            return usage("unknown register '" + args->front() + "': not in {" + names +
                         "}, nor a reg_def number");
        }
        if (named)
            c->def = named->def;
        // Removes the register so that what remains is just VALUE and MASK, the same as with
        // --space, and resolve_reg can count both forms alike.
        args->erase(args->begin());
    }
    // The label is looked up by definition, not by what was typed, so a number or a composed
    // definition equal to a named register's is also reported under that name.
    c->reg_label = "register";
    for (int i = 0; i < k_reg_name_count; i++)
        if (k_reg_names[i].def == c->def)
            c->reg_label = k_reg_names[i].name;
    return -1;
}

// Settles the action first, then the register, then the values: the number of values depends on
// the action, and their limit on the register's width. Returns -1 to go on, otherwise an exit
// code.
int resolve_reg(const segment &s, command *c)
{
    c->action = s.reg->got_subcommand(s.reg_write)    ? reg_action::write
                : s.reg->got_subcommand(s.reg_modify) ? reg_action::modify
                                                      : reg_action::read;
    size_t values = c->action == reg_action::read ? 0 : c->action == reg_action::write ? 1 : 2;
    // A copy, because resolve_reg_def erases the register from it while the segment is const here.
    std::vector<std::string> args = s.r.reg_args;
    int rc = resolve_reg_def(s.r, c, &args);
    if (rc >= 0)
        return rc;
    if (args.size() != values)
        return usage(c->words + ": " + (values == 0   ? "takes no value"
                                        : values == 1 ? "needs one VALUE"
                                                      : "needs VALUE and MASK"));
    // The library would cut a wider value silently.
    uint32_t width = BRIZEL_REG_DEF_SIZE(c->def);
    // For two bytes this is (1 << 16) - 1 = 0xFFFF. Four bytes are handled apart because shifting
    // a 32-bit value by 32 is undefined.
    uint32_t limit = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    uint32_t *targets[] = {&c->value, &c->mask};
    const char *action = c->action == reg_action::read    ? "read"
                         : c->action == reg_action::write ? "write"
                                                          : "modify";
    std::string subject = "reg " + std::string(action) + " " + c->reg_label;
    // The targets follow the order of the arguments: write fills value alone, modify fills value
    // and then mask.
    for (size_t i = 0; i < values; i++) {
        std::string why = check_number(args[i], 0, limit, number_base::hex, targets[i]);
        if (!why.empty())
            return usage(subject + ": " + why);
    }
    return -1;
}

int resolve(const segment &s, command *c, std::vector<command> *plan, bool *demo)
{
    const raw &r = s.r;
    const CLI::App &app = s.app;
    c->item = item_find(r.item);
    if (app.got_subcommand(s.info))
        c->kind = cmd_kind::info;
    else if (app.got_subcommand(s.list))
        c->kind = cmd_kind::list;
    else if (app.got_subcommand(s.report))
        c->kind = cmd_kind::report;
    else if (app.got_subcommand(s.init))
        c->kind = cmd_kind::init;
    else if (app.got_subcommand(s.get))
        c->kind = cmd_kind::get;
    else if (app.got_subcommand(s.reg)) {
        c->kind = cmd_kind::reg;
        int rc = resolve_reg(s, c);
        if (rc >= 0)
            return rc;
    } else if (app.got_subcommand(s.set)) {
        c->kind = cmd_kind::set;
        if (!c->item->settable)
            return usage(r.item + " is read only");
        // Beyond this the value would reach the library as negative, and -1 as a
        // read; anything up to it goes to the library, which decides.
        uint32_t v = 0;
        if (parse_number(r.value, &v) != number_kind::ok || v > 0x7FFFFFFFu)
            return usage("set " + r.item + ": " + out_of_range(r.value, item_range(c->item)));
        c->set_value = (int32_t)v;
    } else if (app.got_subcommand(s.wait)) {
        c->kind = cmd_kind::wait;
        number(r.main_mask, 0, &c->main_mask);
        number(r.board_mask, r.main_mask.empty() ? BRIZEL_WAIT_BOARD_ALL : 0, &c->board_mask);
        number(r.timeout, 0, &c->timeout_ms);
        c->count = r.count;
    } else if (app.got_subcommand(s.monitor)) {
        c->kind = cmd_kind::monitor;
        c->board_given = !r.board_mask.empty();
        number(r.board_mask, 0, &c->board_mask);
        c->seconds = r.seconds;
    } else if (app.got_subcommand(s.shell)) {
        c->kind = cmd_kind::shell;
    } else {
        *demo = true;
        demo_plan(r.seconds ? r.seconds : 3, plan);
        return -1;
    }
    c->json = r.json;
    plan->push_back(*c);
    return -1;
}

void first_help(globals *g)
{
    segment s;
    cli_build(&s, g, true);
    printf("%s", s.app.help().c_str());
}

int parse_segment(const std::vector<std::string> &words, bool first, globals *g,
                  std::vector<command> *plan, bool *demo)
{
    int rc = check_words(words, first);
    if (rc >= 0)
        return rc;
    segment s;
    cli_build(&s, g, first);
    std::vector<const char *> argv = {"brizelctl"};
    for (const std::string &w : words)
        argv.push_back(w.c_str());
    try {
        s.app.parse((int)argv.size(), argv.data());
    } catch (const CLI::CallForHelp &e) {
        s.app.exit(e);
        return EXIT_OK;
    } catch (const CLI::CallForVersion &e) {
        printf("%s\n", e.what());
        return EXIT_OK;
    } catch (const CLI::ParseError &e) {
        return usage(command_word(words, e.what()) + e.what());
    }
    // The command as typed, for messages and the lines the tool suggests:
    // without the global options, which hold for the whole invocation, and
    // without --json, which only says how to print.
    command c;
    for (size_t i = 0; i < words.size(); i++) {
        if (words[i] == "--json")
            continue;
        if (is_global(words[i])) {
            bool valued = words[i] == "--board-index" || words[i] == "--log";
            i += valued ? 1 : 0;
            continue;
        }
        c.words += (c.words.empty() ? "" : " ") + words[i];
    }
    return resolve(s, &c, plan, demo);
}

} // namespace

void cli_set_place(cli_place place)
{
    g_place = place;
}

cli_place cli_get_place()
{
    return g_place;
}

int usage(const std::string &message)
{
    say("brizelctl: %s\n%s\n", message.c_str(),
        g_place == cli_place::shell ? "Type 'help' or 'help COMMAND'."
                                    : "Run 'brizelctl --help' or 'brizelctl COMMAND --help'.");
    return EXIT_USAGE;
}

int parse_invocation(int argc, char **argv, globals *g, std::vector<command> *plan, bool *demo)
{
    if (argc < 2) {
        first_help(g);
        return EXIT_USAGE;
    }
    std::vector<std::vector<std::string>> segments(1);
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--") == 0)
            segments.emplace_back();
        else
            segments.back().push_back(argv[i]);
    }
    // Every segment is checked first, so that --help anywhere only prints help.
    std::vector<command> all;
    for (size_t i = 0; i < segments.size(); i++) {
        if (segments[i].empty())
            return usage("an empty command between \"--\"");
        size_t mark = said_mark();
        int rc = parse_segment(segments[i], i == 0, g, &all, demo);
        // A command asked for JSON gets its usage error as JSON too.
        const std::vector<std::string> &w = segments[i];
        if (rc == EXIT_USAGE && std::find(w.begin(), w.end(), "--json") != w.end())
            json_failure(nullptr, command_of(w), mark, rc);
        if (rc >= 0)
            return rc;
    }
    *plan = all;
    return -1;
}
