// brizelctl shell: each line is a command line as it would follow "brizelctl",
// parsed by the command line's parser and run by its code, on one session
// that holds every board it opened until the shell ends: the last close of a
// board resets it, so settings hold from line to line.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "brizelctl.h"
#include "cli.h"
#include "shell.h"

namespace {

const char *const PROMPT = "brizelctl> ";

const char *const k_shell_words = R"(
In the shell:
  help [COMMAND]  the commands, or one command's options
  exit, quit      leave the shell, as the end of the input does
)";

std::vector<std::string> split_words(const std::string &line)
{
    std::vector<std::string> words;
    size_t i = 0;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            i++;
        if (i == line.size())
            return words;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            i++;
        words.push_back(line.substr(start, i - start));
    }
}

bool asks_for_shell(const std::vector<command> &plan)
{
    for (const command &c : plan)
        if (c.kind == cmd_kind::shell)
            return true;
    return false;
}

struct shell {
    session *s;
    globals g; // the shell's own, which each line starts from
    line_editor *editor;
    int last; // the exit code of the last line that ran
};

int parse_line(const shell &sh, const std::vector<std::string> &words, globals *g,
               std::vector<command> *plan, bool *demo)
{
    std::vector<std::string> args = {"brizelctl"};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    *g = sh.g;
    return parse_invocation((int)argv.size(), argv.data(), g, plan, demo);
}

int run_help(const shell &sh, const std::vector<std::string> &words)
{
    std::vector<std::string> asked(words.begin() + 1, words.end());
    asked.push_back("--help");
    globals g;
    std::vector<command> plan;
    bool demo = false;
    int rc = parse_line(sh, asked, &g, &plan, &demo);
    if (words.size() == 1)
        printf("%s", k_shell_words);
    return rc;
}

int run_line(shell *sh, const std::vector<std::string> &words)
{
    // The parser would print the version and run nothing.
    for (const std::string &w : words)
        if (w == "--version")
            return usage("--version goes on the command line, as 'brizelctl --version', not "
                         "on a shell line");
    globals g;
    std::vector<command> plan;
    bool demo = false;
    int rc = parse_line(*sh, words, &g, &plan, &demo);
    if (rc >= 0)
        return rc;
    if (asks_for_shell(plan))
        return usage("already in the shell");

    // The library opened its log at init.
    if (g.log != sh->g.log)
        return usage("--log holds for the whole shell: give it before 'shell'");
    session *s = sh->s;
    s->g = g;
    rc = session_focus(s);
    if (rc == EXIT_OK)
        rc = run_plan(s, plan);
    if (demo)
        log_note_print(*s, false);
    s->g = sh->g;
    return rc;
}

int shell_loop(shell *sh)
{
    for (;;) {
        fflush(stdout);
        std::string line;
        line_read r = sh->editor ? editor_read(sh->editor, &line) : read_script_line(&line);
        if (r == line_read::cleared)
            continue;
        // Also a Ctrl-C while reading input that is not a terminal's, or a
        // SIGTERM at the prompt: there is no line to drop, so the shell ends.
        if (r == line_read::end || interrupted())
            break;
        std::vector<std::string> words = split_words(line);
        if (words.empty() || words[0][0] == '#')
            continue;
        if (words[0] == "exit" || words[0] == "quit") {
            if (words.size() == 1)
                break;
            sh->last = usage(words[0] + " takes no argument");
            continue;
        }
        sh->last = words[0] == "help" ? run_help(*sh, words) : run_line(sh, words);
        fflush(stdout);
        // An interrupt ends the line that was running, not the shell.
        interrupt_clear();
    }
    return interrupted() ? EXIT_INTERRUPTED : sh->last;
}

} // namespace

std::string shell_footer()
{
    return R"(
Reads commands one line at a time, each as it would follow 'brizelctl' on the command
line, global options and "--" included, and keeps every board that a line opens open
until the shell ends, so that settings hold from line to line. A line's global options
hold for that line, over those given before 'shell'. On a terminal it prompts, with
line editing, Tab completion of commands, options, register names and settings, and
history, which a Linux terminal keeps from one shell to the next in the tool's state
directory (BRIZELCTL_HISTORY=FILE names another file, BRIZELCTL_HISTORY=off keeps
none); otherwise it prints the commands' output only. Type 'help' for the commands,
'exit' or 'quit' to leave. It exits with the exit code of the last line that ran.)";
}

int shell_main(const globals &g, const std::vector<command> &plan)
{
    if (!asks_for_shell(plan))
        return -1;
    if (plan.size() != 1)
        return usage("shell runs alone, not chained with \"--\"");
    session s;
    s.g = g;
    s.shell = true;
    // With the place of the log noted, for a demo line to name it.
    int rc = log_prepare(&s, true);
    if (rc >= 0)
        return rc;
    cli_set_place(cli_place::shell);
    interrupt_install();
    rc = session_init(&s);
    if (rc == EXIT_OK) {
        shell sh = {&s, s.g, editor_open(PROMPT, history_file()), EXIT_OK};
        rc = shell_loop(&sh);
        if (sh.editor)
            editor_close(sh.editor);
    }
    int closed = session_close(&s);
    if (rc == EXIT_OK)
        rc = closed;
    if (!s.g.log.empty())
        log_note_print(s, false);
    return rc;
}

std::string history_file()
{
    const char *own = getenv("BRIZELCTL_HISTORY");
    if (own && *own)
        return std::string(own) == "off" ? "" : own;
    std::string dir = sys_state_dir();
    if (dir.empty())
        return "";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return (std::filesystem::path(dir) / "shell_history").string();
}

line_read read_plain_line(std::string *line)
{
    line->clear();
    char part[256];
    while (fgets(part, sizeof part, stdin)) {
        *line += part;
        if (!line->empty() && line->back() == '\n')
            break;
    }
    if (line->empty())
        return line_read::end;
    // A script saved on Windows ends its lines with CR LF.
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r'))
        line->pop_back();
    return line_read::line;
}
