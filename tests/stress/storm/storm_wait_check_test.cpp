// The storm's record check itself: it must refuse what a wait may never hand
// back, or the storm would pass whatever the library did.
#include <gtest/gtest.h>

#include "tests/stress/storm/storm.h"

namespace
{

// One row of the table: what the wait asked for, the record it got back, and the verdict expected
// from storm_check_wait_record.
struct record_case {
    const char *name;
    uint32_t ask_main, ask_board, ask_timeout;
    // Filled by position: flags, main mask, board mask, two spare masks, elapsed milliseconds,
    // count. Reordering wait_req would silently shift the values in each row.
    wait_req got;
    bool consistent;
};

// Each refused row breaks a single rule, so no other check can refuse it first and hide a missing
// one. In "main of two passes", 0x0B lies within the asked 0x7F but joins 0x03 and 0x09, which
// earlier rows accept as separate passes.
const record_case record_cases[] = {
    {"done by channels", 0, 0x5, 10, {BRIZEL_WAIT_DONE, 0, 0x1, 0, 0, 7, 0}, true},
    {"done by the board pass", 0x09, 0, 10, {BRIZEL_WAIT_DONE, 0x09, 0, 0, 0, 3, 0}, true},
    {"done by a DMA pass, asked wider",
     0x7F,
     0x1,
     10,
     {BRIZEL_WAIT_DONE, 0x03, 0, 0, 0, 3, 0},
     true},
    {"done by the control event",
     0,
     0x1000001,
     10,
     {BRIZEL_WAIT_DONE, 0, 0x1000000, 0, 0, 3, 0},
     true},
    {"spurious", 0x20, 0, 10, {BRIZEL_WAIT_DONE, 0x20, 0, 0, 0, 3, 0}, true},
    {"cancelled, main kept", 0x41, 0x1, 10, {BRIZEL_WAIT_CANCELLED, 0x40, 0, 0, 0, 3, 0}, true},
    {"timed out", 0x01, 0x1, 10, {BRIZEL_WAIT_TIMEOUT, 0, 0, 0, 0, 12, 0}, true},
    {"no status", 0, 0x1, 10, {0, 0, 0x1, 0, 0, 3, 0}, false},
    {"two statuses",
     0,
     0x1,
     10,
     {BRIZEL_WAIT_DONE | BRIZEL_WAIT_TIMEOUT, 0, 0x1, 0, 0, 3, 0},
     false},
    {"done with nothing", 0, 0x1, 10, {BRIZEL_WAIT_DONE, 0, 0, 0, 0, 3, 0}, false},
    {"done in both masks", 0x09, 0x1, 10, {BRIZEL_WAIT_DONE, 0x09, 0x1, 0, 0, 3, 0}, false},
    {"an event not asked for", 0, 0x1, 10, {BRIZEL_WAIT_DONE, 0, 0x3, 0, 0, 3, 0}, false},
    {"main of two passes", 0x7F, 0, 10, {BRIZEL_WAIT_DONE, 0x0B, 0, 0, 0, 3, 0}, false},
    {"channels with control",
     0,
     0x1000001,
     10,
     {BRIZEL_WAIT_DONE, 0, 0x1000001, 0, 0, 3, 0},
     false},
    {"timed out with events", 0, 0x1, 10, {BRIZEL_WAIT_TIMEOUT, 0, 0x1, 0, 0, 3, 0}, false},
    {"a spare mask", 0, 0x1, 10, {BRIZEL_WAIT_DONE, 0, 0x1, 0x1, 0, 3, 0}, false},
    {"a count", 0, 0x1, 10, {BRIZEL_WAIT_DONE, 0, 0x1, 0, 0, 3, 1}, false},
    {"elapsed time without a time-out",
     0x40,
     0,
     0,
     {BRIZEL_WAIT_CANCELLED, 0x40, 0, 0, 0, 3, 0},
     false},
};

TEST(StormRecordCheck, RefusesWhatNoWaitHandsBack)
{
    for (const record_case &c : record_cases) {
        // Zeroed afresh for each row; the check reads only the two masks and the time-out from the
        // request.
        wait_req asked{};
        asked.main_mask = c.ask_main;
        asked.board_mask = c.ask_board;
        asked.timeout_ms = c.ask_timeout;
        // An empty string means accepted. The refusal's wording is not compared, so a row refused
        // for the wrong reason still passes.
        EXPECT_EQ(c.consistent, storm_check_wait_record(asked, c.got).empty()) << c.name;
    }
}

} // namespace
