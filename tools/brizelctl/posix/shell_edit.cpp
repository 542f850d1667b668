// The shell's prompt on a terminal: libedit's line editing, its history,
// kept in a file from one shell to the next, and Tab completion.
#include <histedit.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "shell.h"

struct line_editor {
    EditLine *el = nullptr;
    History *history = nullptr;
    std::string prompt;
    std::string history_file;
};

namespace {

volatile sig_atomic_t g_line_dropped = 0;

void on_prompt_interrupt(int)
{
    g_line_dropped = 1;
}

// The current handler of sig, but ending a blocking read rather than restarting it.
void without_restart(int sig, struct sigaction *old)
{
    sigaction(sig, nullptr, old);
    struct sigaction now = *old;
    now.sa_flags &= ~SA_RESTART;
    sigaction(sig, &now, nullptr);
}

const char *prompt_of(EditLine *el)
{
    line_editor *e = nullptr;
    el_get(el, EL_CLIENTDATA, &e);
    return e->prompt.c_str();
}

// Tab: the word before the cursor completed as far as the candidates agree;
// where that adds nothing, the candidates listed below the line.
unsigned char on_tab(EditLine *el, int)
{
    const LineInfo *li = el_line(el);
    std::string before(li->buffer, (size_t)(li->cursor - li->buffer));
    size_t start = 0;
    std::vector<std::string> fits = complete_candidates(before, &start);
    if (fits.empty())
        return CC_REFRESH_BEEP;
    std::string word = before.substr(start);
    std::string more = common_prefix(fits).substr(word.size());
    if (fits.size() == 1)
        more += " ";
    if (!more.empty()) {
        el_insertstr(el, more.c_str());
        return CC_REFRESH;
    }
    fputs("\n", stdout);
    for (const std::string &f : fits)
        printf("%s  ", f.c_str());
    fputs("\n", stdout);
    fflush(stdout);
    return CC_REDISPLAY;
}

} // namespace

line_editor *editor_open(const char *prompt, const std::string &history_path)
{
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return nullptr;
    EditLine *el = el_init("brizelctl", stdin, stdout, stderr);
    if (!el)
        return nullptr;
    line_editor *e = new line_editor();
    e->el = el;
    e->prompt = prompt;
    e->history = history_init();
    e->history_file = history_path;
    HistEvent ev;
    history(e->history, &ev, H_SETSIZE, 500);
    history(e->history, &ev, H_SETUNIQUE, 1);
    // A file not there yet, or not readable, is an empty history.
    if (!history_path.empty())
        history(e->history, &ev, H_LOAD, history_path.c_str());
    el_set(el, EL_CLIENTDATA, e);
    el_set(el, EL_PROMPT, prompt_of);
    el_set(el, EL_EDITOR, "emacs");
    el_set(el, EL_HIST, history, e->history);
    // The wide call: the narrow one copies the two names and never frees them.
    el_wset(el, EL_ADDFN, L"brizelctl-complete", L"complete the word before the cursor", on_tab);
    el_set(el, EL_BIND, "^I", "brizelctl-complete", nullptr);
    // The user's ~/.editrc, which may choose vi keys or bind others.
    el_source(el, nullptr);
    return e;
}

line_read editor_read(line_editor *e, std::string *line)
{
    // The read must end at Ctrl-C to drop the line, so the handler here does
    // not restart it; nor does the tool's for SIGTERM, which ends the shell.
    struct sigaction drop = {}, old_int, old_term;
    drop.sa_handler = on_prompt_interrupt;
    sigemptyset(&drop.sa_mask);
    sigaction(SIGINT, &drop, &old_int);
    without_restart(SIGTERM, &old_term);
    g_line_dropped = 0;
    int n = 0;
    const char *text = el_gets(e->el, &n);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    if (text && n > 0) {
        line->assign(text, (size_t)n);
        while (!line->empty() && (line->back() == '\n' || line->back() == '\r'))
            line->pop_back();
        HistEvent ev;
        // Saved at once, so that a shell that is killed keeps its lines too.
        if (line->find_first_not_of(" \t") != std::string::npos) {
            history(e->history, &ev, H_ENTER, line->c_str());
            if (!e->history_file.empty())
                history(e->history, &ev, H_SAVE, e->history_file.c_str());
        }
        return line_read::line;
    }
    // The next output starts on a line of its own.
    fputs("\n", stdout);
    return g_line_dropped ? line_read::cleared : line_read::end;
}

void editor_close(line_editor *e)
{
    el_end(e->el);
    history_end(e->history);
    delete e;
}

line_read read_script_line(std::string *line)
{
    // The tool's handlers set the flag, on which the shell ends.
    struct sigaction old_int, old_term;
    without_restart(SIGINT, &old_int);
    without_restart(SIGTERM, &old_term);
    line_read r = read_plain_line(line);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    return r;
}
