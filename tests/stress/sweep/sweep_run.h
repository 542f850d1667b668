// One run of the sweep's scenario: load, open, IOCTLs, a wait woken by a
// board event, close and unload, with at most one call failed on the way,
// and what it returned, logged and called.
#ifndef BRIZEL_SWEEP_RUN_H
#define BRIZEL_SWEEP_RUN_H

#include <stdint.h>

#include <string>
#include <vector>

#include "brizel_qor.h"
#include "os/os_fault.h"
#include "sim/plxsim.h"

enum sw_step {
    SW_INIT,
    SW_OPEN,
    SW_WRITE,  // REG_WRITE of register 0x14
    SW_READ,   // REG_READ of it back
    SW_QUERY,  // the board type
    SW_ENABLE, // channel 0's event enabled
    SW_TIME,   // a time count in milliseconds
    SW_WAIT,   // woken by channel 0
    SW_CLOSE,
    SW_UNLOAD,
    SW_STEPS
};
const char *sw_step_name(int step);

// A kind is a PLX call (enum plxsim_call) or, after them, a kernel failure
// point (enum os_fault_point).
const int SW_PLX_KINDS = PLXSIM_CALL_COUNT;
const int SW_KINDS = SW_PLX_KINDS + static_cast<int>(OS_FAULT_COUNT);
const char *sw_kind_name(int kind);
inline bool sw_is_plx(int kind) { return kind < SW_PLX_KINDS; }

// The status a failed PLX call returns.
const int32_t SW_PLX_FAILURE = 513;

const int SW_BOARD = 0xCF07;
const uint32_t SW_REG14_VALUE = 0x5A5A1234u;

struct sw_fault {
    int kind;
    int n; // the n-th call of the kind fails; 0: none
};

struct sw_plan {
    bool raise;                 // raise channel 0 once the wait is queued
    uint32_t wait_timeout_ms;   // long for a wait the event ends, short for one it cannot
    bool thread_outlives_close; // the unload waits until the interrupt thread has ended
};

struct sw_result {
    bool ran[SW_STEPS];
    int32_t status[SW_STEPS];
    uint32_t read_value;
    int32_t query_value;
    wait_req wait;
    // Calls of each kind made before each step; [SW_STEPS]: in the whole run.
    int calls[SW_STEPS + 1][SW_KINDS];
    // The PLX calls, and the index of the first one of each step.
    std::vector<plxsim_trace_entry> trace;
    int trace_at[SW_STEPS + 1];
    std::string log; // the log files of the run, whole
    std::string out; // what went to the standard output
};

// Runs the scenario in `dir` (emptied first) with `fault` armed.
void sw_run(const sw_fault &fault, const sw_plan &plan, const std::string &dir, sw_result *r);

// The step in which a run made the n-th call of a kind, and which call of
// that kind in the step it was (from 1); false when the run made fewer.
bool sw_locate(const sw_result &r, int kind, int n, int *step, int *ordinal);
// The n-th PLX call of a kind in a run's trace, null when it made fewer.
const plxsim_trace_entry *sw_plx_call(const sw_result &r, int kind, int n);

#endif
