// The shell's prompt on a console. The console edits the line and keeps its
// history itself; the line is read with a wake-up on Tab, as cmd.exe reads
// its own, so that the tool completes the word before the cursor and hands
// the line back to the console, which goes on editing it.
#include <windows.h>

#include <cstdio>

#include "brizelctl.h"
#include "shell.h"

struct line_editor {
    std::string prompt;
    HANDLE in = nullptr, out = nullptr;
    UINT code_page = 0; // the console's input code page, which the rest of the tool reads in
};

namespace {

constexpr DWORD LINE_CHARS = 8192;

std::string narrow(const line_editor *e, const std::wstring &w)
{
    if (w.empty())
        return "";
    int n = WideCharToMultiByte(e->code_page, 0, w.data(), (int)w.size(), nullptr, 0, nullptr,
                                nullptr);
    std::string s(n > 0 ? (size_t)n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(e->code_page, 0, w.data(), (int)w.size(), s.data(), n, nullptr,
                            nullptr);
    return s;
}

std::wstring widen(const line_editor *e, const std::string &s)
{
    if (s.empty())
        return L"";
    int n = MultiByteToWideChar(e->code_page, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w(n > 0 ? (size_t)n : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(e->code_page, 0, s.data(), (int)s.size(), w.data(), n);
    return w;
}

void write_console(const line_editor *e, const std::wstring &text)
{
    DWORD done = 0;
    WriteConsoleW(e->out, text.data(), (DWORD)text.size(), &done, nullptr);
}

// Where the prompt ends: the line is drawn again from there.
COORD prompt_end(const line_editor *e)
{
    fputs(e->prompt.c_str(), stdout);
    fflush(stdout);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(e->out, &info))
        return COORD{0, 0};
    return info.dwCursorPosition;
}

// The line as it now stands, over what the console showed of it.
void redraw(const line_editor *e, COORD at, const std::wstring &line, size_t shown)
{
    SetConsoleCursorPosition(e->out, at);
    write_console(e, line);
    if (shown > line.size()) {
        write_console(e, std::wstring(shown - line.size(), L' '));
        SetConsoleCursorPosition(e->out, at);
        write_console(e, line);
    }
}

// Tab with the line before the cursor: that word completed as far as the
// candidates agree; where that adds nothing, the candidates listed on lines of
// their own, and the prompt again.
std::wstring complete(const line_editor *e, COORD *at, const std::wstring &before,
                      const std::wstring &after, size_t shown)
{
    std::string text = narrow(e, before);
    size_t start = 0;
    std::vector<std::string> fits = complete_candidates(text, &start);
    std::string more = fits.empty() ? "" : common_prefix(fits).substr(text.size() - start);
    if (fits.size() == 1)
        more += " ";
    std::wstring line = before + widen(e, more) + after;
    if (!more.empty() || fits.empty()) {
        redraw(e, *at, line, shown);
        return line;
    }
    std::string list = "\n";
    for (const std::string &f : fits)
        list += f + "  ";
    printf("%s\n", list.c_str());
    *at = prompt_end(e);
    write_console(e, line);
    return line;
}

} // namespace

// The console keeps its own history, for the window's life (its history buffer
// passes from one run of the tool to the next in one window): nothing is read or saved.
line_editor *editor_open(const char *prompt, const std::string &)
{
    // Not _isatty, which also holds for the NUL device.
    DWORD mode;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!GetConsoleMode(in, &mode) || !GetConsoleMode(out, &mode))
        return nullptr;
    line_editor *e = new line_editor();
    e->prompt = prompt;
    e->in = in;
    e->out = out;
    e->code_page = GetConsoleCP();
    return e;
}

line_read editor_read(line_editor *e, std::string *line)
{
    COORD at = prompt_end(e);
    std::wstring held; // what the console shows of the line, and takes back as typed
    for (;;) {
        std::wstring buf = held;
        buf.resize(LINE_CHARS);
        CONSOLE_READCONSOLE_CONTROL control = {sizeof control, (ULONG)held.size(), 1u << L'\t', 0};
        DWORD got = 0;
        SetLastError(0);
        BOOL ok = ReadConsoleW(e->in, buf.data(), LINE_CHARS - 1, &got, &control);
        if (!ok || got == 0)
            break;
        buf.resize(got);
        size_t tab = buf.find(L'\t');
        if (tab != std::wstring::npos) {
            std::wstring after = buf.substr(tab + 1);
            held = complete(e, &at, buf.substr(0, tab), after, buf.size() - 1);
            continue;
        }
        // Ctrl-Z at the start of a line ends the input, as it ends a read of stdin.
        if (buf[0] == 0x1A)
            return line_read::end;
        while (!buf.empty() && (buf.back() == L'\n' || buf.back() == L'\r'))
            buf.pop_back();
        *line = narrow(e, buf);
        return line_read::line;
    }
    // Ctrl-C ends the console's read with this error; only Ctrl-C raises
    // SIGINT, whose handler the runtime calls on a thread of its own, a moment later.
    if (GetLastError() != ERROR_OPERATION_ABORTED)
        return line_read::end;
    for (int i = 0; i < 20 && !interrupted(); i++)
        Sleep(10);
    if (!interrupted())
        return line_read::end;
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
