// The shell's prompt on a terminal: libedit's line editing and history.
#include <histedit.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "shell.h"

struct line_editor {
    EditLine *el = nullptr;
    History *history = nullptr;
    std::string prompt;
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

} // namespace

line_editor *editor_open(const char *prompt)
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
    HistEvent ev;
    history(e->history, &ev, H_SETSIZE, 500);
    history(e->history, &ev, H_SETUNIQUE, 1);
    el_set(el, EL_CLIENTDATA, e);
    el_set(el, EL_PROMPT, prompt_of);
    el_set(el, EL_EDITOR, "emacs");
    el_set(el, EL_HIST, history, e->history);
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
        if (line->find_first_not_of(" \t") != std::string::npos)
            history(e->history, &ev, H_ENTER, line->c_str());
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
