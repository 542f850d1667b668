// What the OS layer printed: standard output captured around a call (the
// log is not started in unit tests, so os_printf goes there unchanged), and
// a matcher for its framed Windows reports.
#ifndef BRIZEL_TEST_OS_CAPTURE_H
#define BRIZEL_TEST_OS_CAPTURE_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

inline void capture_begin()
{
    fflush(stdout);
    testing::internal::CaptureStdout();
}

inline std::string capture_end()
{
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

inline int count_of(const std::string &out, const std::string &text)
{
    int n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
        ++n;
    return n;
}

// True when text at `at` is a run of digits followed by `tail`.
inline bool digits_then(const std::string &text, size_t at, const std::string &tail)
{
    size_t end = at;
    while (end < text.size() && isdigit(static_cast<unsigned char>(text[end])))
        ++end;
    return end > at && text.compare(end, tail.size(), tail) == 0;
}

// Occurrences of one Windows report: message, failed function, hexadecimal
// code and the reporting module, at whatever line.
inline int count_win_reports(const std::string &out, const std::string &message,
                             const std::string &function, const std::string &code,
                             const std::string &module)
{
    const std::string head =
        message + "\nFunction: " + function + "()\nError Code: " + code + "\nSource: line ";
    int n = 0;
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1))
        n += digits_then(out, at + head.size(), " in " + module + "\n");
    return n;
}

#endif
