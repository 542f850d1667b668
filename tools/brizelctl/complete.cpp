// The shell's Tab completion: what may stand where the cursor is, read off
// the command line's own parser, so that the words offered are the ones it takes.
#include <algorithm>

#include "cli.h"
#include "shell.h"

namespace {

// Works out the candidates for the word under the cursor by walking the words typed before it,
// without ever parsing the line. complete_candidates cuts the text before the cursor into finished
// words and a partial one, and narrows the words to the command after the last "--". in_segment
// then builds a fresh parser, follows the words down to a command and its action, and lists what
// fits next. The caller's side filters that list by the partial word, so in_segment may offer too
// much. No state is kept between calls.
const char *const k_shell_words[] = {"help", "exit", "quit"};

std::vector<std::string> split(const std::string &text)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            i++;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            i++;
        // Trailing blanks leave start at the end of the text, and must not add an empty word.
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

// The option of app that word names; null when none.
const CLI::Option *option_of(const CLI::App *app, const std::string &word)
{
    return app && word.rfind("--", 0) == 0 ? app->get_option_no_throw(word) : nullptr;
}

bool takes_value(const CLI::Option *o)
{
    // CLI11 gives a flag an expected minimum of 0, so a flag does not swallow the word after it.
    return o && o->get_expected_min() > 0;
}

const CLI::App *subcommand_of(const CLI::App *app, const std::string &word)
{
    // The empty filter makes CLI11 return every subcommand; with no argument it returns only
    // parsed ones, and nothing is parsed here.
    for (const CLI::App *sub : app->get_subcommands({}))
        if (sub->get_name() == word)
            return sub;
    return nullptr;
}

void add_options(const CLI::App *app, std::vector<std::string> *out)
{
    // An empty group is how CLI11 hides an option from the help, so hidden ones are not offered
    // either. The long names come without their dashes.
    for (const CLI::Option *o : app->get_options())
        if (o->nonpositional() && !o->get_group().empty())
            for (const std::string &name : o->get_lnames())
                out->push_back("--" + name);
}

void add_subcommands(const CLI::App *app, const char *leave_out, std::vector<std::string> *out)
{
    for (const CLI::App *sub : app->get_subcommands({}))
        if (sub->get_name() != leave_out)
            out->push_back(sub->get_name());
}

// Where in one command between "--" the cursor is, and what fits there.
std::vector<std::string> in_segment(const std::vector<std::string> &words, bool first,
                                    const std::string &partial)
{
    segment seg;
    globals g;
    cli_build(&seg, &g, first);
    const CLI::App *cmd = nullptr, *action = nullptr;
    size_t args = 0; // the arguments given the command or its action, options aside
    for (size_t i = 0; i < words.size(); i++) {
        const CLI::App *at = action ? action : cmd ? cmd : &seg.app;
        const CLI::Option *o = option_of(at, words[i]);
        if (!o && first)
            o = option_of(&seg.app, words[i]);
        if (o) {
            // Skips the option's value, which would otherwise be taken for a command or counted in
            // args.
            i += takes_value(o) ? 1 : 0;
            continue;
        }
        if (!cmd)
            cmd = subcommand_of(&seg.app, words[i]);
        else if (cmd == seg.reg && !action)
            action = subcommand_of(seg.reg, words[i]);
        else
            args++;
    }
    // A value of an option is a number or a file: nothing to offer.
    if (!words.empty()) {
        // The cursor stands at a value when the last finished word is an option that takes one:
        // "wait --timeout 2000 --count " offers nothing.
        const CLI::App *at = action ? action : cmd ? cmd : &seg.app;
        const CLI::Option *o = option_of(at, words.back());
        if (!o && first)
            o = option_of(&seg.app, words.back());
        if (takes_value(o))
            return {};
    }
    std::vector<std::string> out;
    if (partial.rfind("-", 0) == 0) {
        if (first)
            add_options(&seg.app, &out);
        if (cmd)
            add_options(action ? action : cmd, &out);
        return out;
    }
    // Names are offered only for the first argument: "get " lists the items, but after "get
    // time-ms " args is 1 and the list stays empty.
    if (!cmd)
        add_subcommands(&seg.app, "shell", &out);
    else if (cmd == seg.reg && !action)
        add_subcommands(seg.reg, "", &out);
    else if (action && args == 0)
        for (int i = 0; i < k_reg_name_count; i++)
            out.push_back(k_reg_names[i].name);
    else if ((cmd == seg.get || cmd == seg.set) && args == 0)
        for (int i = 0; i < k_item_count; i++)
            if (cmd == seg.get || k_items[i].settable)
                out.push_back(k_items[i].name);
    return out;
}

} // namespace

// start receives the offset in before where the partial word begins. For "get ti" the last blank
// is at 3, so start is 4, partial is "ti" and words holds "get".
std::vector<std::string> complete_candidates(const std::string &before, size_t *start)
{
    size_t cut = before.find_last_of(" \t");
    *start = cut == std::string::npos ? 0 : cut + 1;
    std::string partial = before.substr(*start);
    std::vector<std::string> words = split(before.substr(0, *start));
    std::vector<std::string> out;
    if (words.empty())
        out.assign(std::begin(k_shell_words), std::end(k_shell_words));
    if (words.size() == 1 && words[0] == "help") {
        std::vector<std::string> none;
        // The empty partial asks for command names even when a dash was typed; the filter below
        // then drops them.
        out = in_segment(none, false, "");
    } else if (words.empty() || (words[0] != "help" && words[0] != "exit" && words[0] != "quit")) {
        // The search runs backwards, so sep.base() is the word just after the last "--", or the
        // first word when there is none.
        auto sep = std::find(words.rbegin(), words.rend(), "--");
        std::vector<std::string> segment_words(sep.base(), words.end());
        std::vector<std::string> more = in_segment(segment_words, sep == words.rend(), partial);
        out.insert(out.end(), more.begin(), more.end());
    }
    std::vector<std::string> fitting;
    // The command's options and the top-level ones are gathered in one list, so a name present in
    // both is kept once.
    for (const std::string &w : out)
        if (w.rfind(partial, 0) == 0 && std::find(fitting.begin(), fitting.end(), w) == fitting.end())
            fitting.push_back(w);
    std::sort(fitting.begin(), fitting.end());
    return fitting;
}

// For "reg" and "report" the prefix shrinks to "re"; it can only get shorter with each word.
std::string common_prefix(const std::vector<std::string> &words)
{
    if (words.empty())
        return "";
    std::string prefix = words.front();
    for (const std::string &w : words) {
        size_t n = 0;
        while (n < prefix.size() && n < w.size() && prefix[n] == w[n])
            n++;
        prefix.resize(n);
    }
    return prefix;
}
