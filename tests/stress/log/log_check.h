// Reading back a log that many threads wrote at once: which of the items
// they wrote (reports, single lines, calls of several lines) came out whole,
// in one piece and in each thread's order.
#ifndef BRIZEL_STRESS_LOG_CHECK_H
#define BRIZEL_STRESS_LOG_CHECK_H

#include <cstddef>
#include <string>
#include <vector>

// The lines one call left in the log, stamps removed, in order.
using log_item = std::vector<std::string>;
// Per thread, its items in the order it wrote them.
using log_plan = std::vector<std::vector<log_item>>;

struct log_verdict {
    size_t items = 0, reports = 0;           // written
    size_t apart = 0, reports_apart = 0;     // not found in one piece, in order
    size_t lines = 0, unstamped = 0;         // read
    size_t unknown = 0, lost = 0;            // lines nobody wrote; lines never read
    std::string first_problem;               // where the first item came apart
    bool ok() const
    {
        return items > 0 && apart == 0 && unstamped == 0 && unknown == 0 && lost == 0;
    }
};

// How a line is compared: the reporting sites' own source lines, which the
// library chooses, can be masked so that the plan need not know them.
using log_normalizer = std::string (*)(const std::string &);
std::string log_mask_site_lines(const std::string &line);

// `stamped` are the body's lines as read, each expected to carry its stamp.
log_verdict log_check(const std::vector<std::string> &stamped, const log_plan &plan,
                      log_normalizer normalize = nullptr);
std::string log_describe(const log_verdict &v);

// The BRIZEL_LOG_STRESS_<name> variable as a positive count, else `fallback`.
int log_knob(const char *name, int fallback);

#endif
