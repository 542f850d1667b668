// What failing one call of the sweep's scenario must give: the statuses of
// the failure tables, the reports and lines they print, and what may stay
// behind in the simulator.
#ifndef BRIZEL_SWEEP_EXPECT_H
#define BRIZEL_SWEEP_EXPECT_H

#include <string>
#include <vector>

#include "tests/stress/sweep/sweep_run.h"

// A framed report (function set) or a plain line; '#' in `first` stands for
// a number (a source line, a size).
struct sw_text {
    bool console;         // on the standard output instead of the log
    std::string first;    // the report's message line, or the line
    std::string function; // the report's failed function; empty for a line
    std::string code;     // the report's error code line; empty: not checked
};

struct sw_expect {
    std::string site; // where the failed call is, for messages
    sw_plan plan;
    int32_t status[SW_STEPS]; // unload: 0
    uint32_t wait_flags;
    uint32_t read_value;
    int open_objects; // device objects the simulator still holds after the unload
    int mapped_bars;  // mappings it still holds
    std::vector<sw_text> texts;
    std::vector<std::string> not_logged; // lines that went elsewhere
};

// The steps that run: the board's only after a load, the rest only after
// an open.
bool sw_step_runs(const sw_expect &e, int step);

sw_expect sw_expect_clean();
// What failing the n-th call of `kind` gives, located by the clean run;
// false when the table knows no such call (the scenario changed).
bool sw_expect_failure(int kind, int n, const sw_result &clean, sw_expect *e);

#endif
