// The command line: commands separated by "--", each parsed and checked
// before the library is touched, so a typing error never half-runs a plan.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "json.h"

namespace {

cli_place g_place = cli_place::command_line;

const char *const k_globals[] = {"--board-index", "--exclusive", "--quiet", "--log"};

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
    if (!first)
        for (const std::string &w : words)
            if (is_global(w))
                return usage("the global option " + w + " goes before the first command");
    for (size_t i = 0; i < words.size(); i++) {
        const std::string &w = words[i];
        if (w.rfind("-", 0) == 0) {
            if (!first)
                return -1;
            if (w == "--board-index" || w == "--log")
                i++;
            continue;
        }
        if (command_find(w))
            return -1;
        return usage("unknown command '" + w + "'");
    }
    return -1;
}

// The command that the words name, "reg read" with its action; "" when none.
std::string command_of(const std::vector<std::string> &words)
{
    for (size_t i = 0; i < words.size(); i++) {
        if (!command_find(words[i]))
            continue;
        if (i + 1 == words.size() || words[i + 1].rfind("-", 0) == 0)
            return words[i];
        segment s;
        globals g;
        cli_build(&s, &g, false);
        bool action = takes_action(s.app.get_subcommand(words[i]));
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

// The command that CLI11 found, converted by its row; what it adds to the plan.
int convert(const segment &s, command *c, std::vector<command> *plan)
{
    // require_subcommand(1, 1): there is one.
    const CLI::App *sub = s.app.get_subcommands().front();
    c->row = command_find(sub->get_name());
    c->name = c->row->name;
    for (const CLI::App *action : sub->get_subcommands())
        c->name += " " + action->get_name();
    if (c->row->convert) {
        int rc = c->row->convert(*sub, s.r, c);
        if (rc >= 0)
            return rc;
    }
    c->json = s.r.json;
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
                  std::vector<command> *plan)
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
    return convert(s, &c, plan);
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

std::string text_of(const raw &r, const std::string &name)
{
    auto it = r.text.find(name);
    return it == r.text.end() ? "" : it->second;
}

bool number_or(const std::string &text, uint32_t fallback, uint32_t *out)
{
    if (text.empty()) {
        *out = fallback;
        return true;
    }
    return parse_u32(text, out);
}

int usage(const std::string &message)
{
    say("brizelctl: %s\n%s\n", message.c_str(),
        g_place == cli_place::shell ? "Type 'help' or 'help COMMAND'."
                                    : "Run 'brizelctl --help' or 'brizelctl COMMAND --help'.");
    return EXIT_USAGE;
}

int parse_invocation(int argc, char **argv, globals *g, std::vector<command> *plan)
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
        int rc = parse_segment(segments[i], i == 0, g, &all);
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
