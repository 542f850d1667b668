// The tool's messages on standard error. Each is also kept, so that a
// command asked for JSON can carry the messages of its failure in its one
// object, and the library status of the last failed call with them.
#include <cstdarg>
#include <cstdio>

#include "brizelctl.h"

namespace {

std::vector<std::string> g_said; // every line said, in order
size_t g_status_at = 0;          // g_said's size when the last status was noted, plus one
int g_status = 0;

void keep(const std::string &text)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        g_said.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace

void say(const char *format, ...)
{
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? (size_t)n : 0, '\0');
    if (n > 0)
        vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    fputs(text.c_str(), stderr);
    keep(text);
}

void say_status(int status)
{
    g_status = status;
    g_status_at = g_said.size() + 1;
}

size_t said_mark()
{
    return g_said.size();
}

std::vector<std::string> said_since(size_t mark)
{
    return std::vector<std::string>(g_said.begin() + (long)mark, g_said.end());
}

bool said_status_since(size_t mark, int *status)
{
    if (g_status_at == 0 || g_status_at - 1 < mark)
        return false;
    *status = g_status;
    return true;
}
