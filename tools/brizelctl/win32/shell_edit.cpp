// The shell's prompt on a console. The console edits the line and keeps its
// history itself, so the line is read as any other.
#include <windows.h>

#include <cstdio>

#include "brizelctl.h"
#include "shell.h"

struct line_editor {
    std::string prompt;
};

// The console keeps its own history, for the window's life (its history buffer
// passes from one run of the tool to the next in one window): nothing is read or saved.
line_editor *editor_open(const char *prompt, const std::string &)
{
    // Not _isatty, which also holds for the NUL device.
    DWORD mode;
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) ||
        !GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode))
        return nullptr;
    line_editor *e = new line_editor();
    e->prompt = prompt;
    return e;
}

line_read editor_read(line_editor *e, std::string *line)
{
    fputs(e->prompt.c_str(), stdout);
    fflush(stdout);
    SetLastError(0);
    line_read r = read_plain_line(line);
    if (r == line_read::line)
        return r;
    // Ctrl-C ends the console's read as Ctrl-Z does, both with this error;
    // only Ctrl-C raises SIGINT, whose handler the runtime calls on a thread
    // of its own, a moment later.
    if (GetLastError() != ERROR_OPERATION_ABORTED)
        return line_read::end;
    for (int i = 0; i < 20 && !interrupted(); i++)
        Sleep(10);
    if (!interrupted())
        return line_read::end;
    clearerr(stdin);
    interrupt_clear();
    fputs("\n", stdout);
    return line_read::cleared;
}

void editor_close(line_editor *e)
{
    delete e;
}

line_read read_script_line(std::string *line)
{
    // A Ctrl-C does not end the read of a pipe or a file; the shell sees it after.
    return read_plain_line(line);
}
