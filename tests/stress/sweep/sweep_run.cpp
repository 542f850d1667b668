/*
 * Drives the library once from init to unload against the simulated boards and records the
 * statuses, output and calls of each step. sw_run prepares the directory, simulator and fault,
 * then board_steps makes the calls that need an open board. Before each step the runner stores
 * running totals of calls, so the difference between two neighbouring snapshots is what a step
 * made. sw_locate turns those totals back into a step, and sw_plx_call finds the matching entry in
 * the trace. Simulator, fault points, environment and current directory belong to the whole
 * process, so runs must not overlap.
 */
#include "tests/stress/sweep/sweep_run.h"

#include <stdio.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "driver/registry.h"
#include "os/os_init.h"
#include "tests/stress/sweep/sweep_os.h"
#include "tests/support/test_support.h"

namespace {

const char *const step_names[SW_STEPS] = {"init",   "open", "write", "read",  "query",
                                          "enable", "time", "wait",  "close", "unload"};

// Indexed by fault point number, so the order must follow enum os_fault_point. A missing name at
// the end would still compile and leave a null pointer.
const char *const point_names[OS_FAULT_COUNT] = {
    "timeBeginPeriod",  "timeEndPeriod",    "GetThreadPriority", "SetThreadPriority",
    "GetPriorityClass", "SetPriorityClass", "CreateSemaphore",   "CreateMutex",
    "CreateEvent",      "SetEvent",         "semaphore wait",    "event wait",
    "malloc",           "_beginthreadex",   "log fopen",         "class stall",
    "interrupt thread end stall"};

// Long enough for any machine to deliver the event.
const int SETTLE_MS = 30000;

// Only trace entries beyond those already copied are fetched, but the totals are rebuilt from the
// whole trace each time. They are therefore cumulative, and trace_at is the index where the next
// step's entries begin.
void count_calls(int calls[SW_KINDS], std::vector<plxsim_trace_entry> *trace, int *trace_at)
{
    int n = plxsim_trace_count();
    for (int i = static_cast<int>(trace->size()); i < n; ++i) {
        plxsim_trace_entry e;
        if (plxsim_trace_get(i, &e))
            trace->push_back(e);
    }
    *trace_at = static_cast<int>(trace->size());
    for (int k = 0; k < SW_KINDS; ++k)
        calls[k] = 0;
    for (const plxsim_trace_entry &e : *trace)
        if (e.call >= 0 && e.call < SW_PLX_KINDS)
            ++calls[e.call];
    for (int p = 0; p < OS_FAULT_COUNT; ++p)
        calls[SW_PLX_KINDS + p] = os_fault_calls(p);
}

// The n-th call is counted over the whole run, not within a step. Kinds from SW_PLX_KINDS up are
// shifted down to a fault point: SW_PLX_KINDS + 2 arms point 2.
void arm(const sw_fault &f)
{
    if (f.n <= 0)
        return;
    if (sw_is_plx(f.kind))
        plxsim_fault_nth(f.kind, PLXSIM_ANY_DEVICE, SW_PLX_FAILURE, f.n);
    else
        os_fault_set_nth(f.kind - SW_PLX_KINDS, f.n);
}

// The list is read under the device's registry lock because the wait is queued by another thread.
bool wait_queued(dev_data *dev)
{
    dev_reg_lock(dev);
    bool queued = dev->wait_list != nullptr;
    dev_reg_unlock(dev);
    return queued;
}

// The board raises channel 0 once the wait is on the list; gives up when
// the wait ended without it.
struct raiser {
    dev_data *dev;
    // Set by the waiting thread once its IOCTL has returned, whatever the status.
    std::atomic<bool> waited{false};
};

void raise_when_queued(void *arg)
{
    raiser *r = static_cast<raiser *>(arg);
    for (int polls = 0; polls < SETTLE_MS && !r->waited.load(); ++polls) {
        if (wait_queued(r->dev)) {
            plxsim_channel_event(0, 1);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int32_t ioctl_value(int request, int32_t *value)
{
    return brizel_qor_ioctl(SW_BOARD, request, value);
}

// Steps must begin in enum order. A step that is skipped keeps ran false and its zeroed snapshot.
struct runner {
    sw_result *r;
    int step = 0;

    void begin(int s)
    {
        count_calls(r->calls[s], &r->trace, &r->trace_at[s]);
        step = s;
        r->ran[s] = true;
    }
    void end_all()
    {
        // Fills the closing snapshot at SW_STEPS, without which the last step would have no upper
        // bound.
        for (int s = step + 1; s <= SW_STEPS; ++s)
            count_calls(r->calls[s], &r->trace, &r->trace_at[s]);
    }
};

void board_steps(runner &run, const sw_plan &plan)
{
    sw_result *r = run.r;
    // Baseline for the poll after the close, which ends when the thread count is back to this.
    const int threads = sw_threads(); // before the board's interrupt thread
    run.begin(SW_OPEN);
    r->status[SW_OPEN] = brizel_qor_open(0, 0, 1);
    if (r->status[SW_OPEN] != SW_BOARD)
        return;
    // Its interrupt thread armed and waiting, so its calls count here.
    plxsim_wait_waiters(0, 1, SETTLE_MS);

    run.begin(SW_WRITE);
    reg_req write{BRIZEL_REG_14, SW_REG14_VALUE, 0};
    r->status[SW_WRITE] = brizel_qor_ioctl(SW_BOARD, BRIZEL_IOCTL_REG_WRITE, &write);
    run.begin(SW_READ);
    reg_req read{BRIZEL_REG_14, 0, 0};
    r->status[SW_READ] = brizel_qor_ioctl(SW_BOARD, BRIZEL_IOCTL_REG_READ, &read);
    r->read_value = read.value;
    run.begin(SW_QUERY);
    // The field carries the query code in and the answer out.
    r->query_value = BRIZEL_QUERY_BOARD_TYPE;
    r->status[SW_QUERY] = ioctl_value(BRIZEL_IOCTL_QUERY, &r->query_value);
    run.begin(SW_ENABLE);
    int32_t enable = 1;
    r->status[SW_ENABLE] = ioctl_value(BRIZEL_IOCTL_EVENT_ENABLE, &enable);
    run.begin(SW_TIME);
    int32_t ms = 10;
    r->status[SW_TIME] = ioctl_value(BRIZEL_IOCTL_TIME_MS, &ms);

    run.begin(SW_WAIT);
    r->wait = wait_req{};
    r->wait.board_mask = BRIZEL_WAIT_BOARD_CHANNEL(0);
    r->wait.timeout_ms = plan.wait_timeout_ms;
    // The system's own thread, so that the handle count sees only the
    // library's (see ts_thread_start).
    raiser board{zmr_registry[0]};
    ts_thread *thread = plan.raise ? ts_thread_start(raise_when_queued, &board) : nullptr;
    EXPECT_EQ(plan.raise, thread != nullptr);
    r->status[SW_WAIT] = brizel_qor_ioctl(SW_BOARD, BRIZEL_IOCTL_WAIT_EVENT, &r->wait);
    // Releases a raiser that never saw the wait queued; otherwise the join would last for its
    // whole polling time. The join must come before `board` leaves scope, since the thread holds a
    // pointer to it.
    board.waited = true;
    if (thread)
        ts_thread_join(thread);
    // Back in its notification wait: the next cycle's calls count here too.
    plxsim_wait_waiters(0, 1, SETTLE_MS);

    run.begin(SW_CLOSE);
    r->status[SW_CLOSE] = brizel_qor_close(SW_BOARD);
    // Its last report made before the unload stops the log.
    for (int polls = 0; plan.thread_outlives_close && polls < SETTLE_MS && sw_threads() > threads;
         ++polls)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Every file in the directory later becomes part of the run's log, so leftovers would pass for
// this run's reports.
void empty_dir(const std::string &dir)
{
    for (const std::string &name : ts_list_dir(dir))
        remove(ts_join(dir, name).c_str());
}

} // namespace

const char *sw_step_name(int step) { return step >= 0 && step < SW_STEPS ? step_names[step] : "?"; }

const char *sw_kind_name(int kind)
{
    if (sw_is_plx(kind))
        return plxsim_call_name(kind);
    int point = kind - SW_PLX_KINDS;
    return point < OS_FAULT_COUNT ? point_names[point] : "?";
}

void sw_run(const sw_fault &fault, const sw_plan &plan, const std::string &dir, sw_result *r)
{
    *r = sw_result{};
    empty_dir(dir);
    std::string cwd = ts_getcwd();
    // The log paths are built from `dir` but used while it is the current directory, so it should
    // be an absolute path.
    ts_chdir(dir);
    ts_setenv("BRIZEL_QOR_LOG_FILE", ts_join(dir, "sweep.log").c_str());
    ts_setenv("BRIZEL_QOR_LOG_DIR", dir.c_str());
    plxsim_reset();
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    plxsim_add_preset(PLXSIM_FOREIGN);
    os_fault_clear_all();
    os_fault_count_calls();
    // Armed after the reset and before init, so that calls made while loading can be failed too.
    arm(fault);

    // Text still buffered from before the run would otherwise end up in the captured output.
    fflush(stdout);
    testing::internal::CaptureStdout();
    runner run{r};
    run.begin(SW_INIT);
    r->status[SW_INIT] = brizel_qor_init();
    if (r->status[SW_INIT] == 0)
        board_steps(run, plan);
    // Runs even when init or open failed, so each run ends with an unload.
    run.begin(SW_UNLOAD);
    os_init_unload();
    run.end_all();
    fflush(stdout);
    r->out = testing::internal::GetCapturedStdout();

    // A fault whose call was never reached may still be armed, and must not hit what the test does
    // next.
    os_fault_clear_all();
    plxsim_fault_clear();
    ts_setenv("BRIZEL_QOR_LOG_FILE", nullptr);
    ts_setenv("BRIZEL_QOR_LOG_DIR", nullptr);
    ts_chdir(cwd);
    for (const std::string &name : ts_list_dir(dir))
        r->log += ts_read_file(ts_join(dir, name));
}

bool sw_locate(const sw_result &r, int kind, int n, int *step, int *ordinal)
{
    for (int s = 0; s < SW_STEPS; ++s) {
        // With 3 calls before the step and 5 before the next, n = 4 and 5 belong here as ordinals
        // 1 and 2, while n = 3 belongs to an earlier step. A step without calls of the kind can't
        // match.
        if (n > r.calls[s][kind] && n <= r.calls[s + 1][kind]) {
            *step = s;
            *ordinal = n - r.calls[s][kind];
            return true;
        }
    }
    return false;
}

const plxsim_trace_entry *sw_plx_call(const sw_result &r, int kind, int n)
{
    // n drops only on entries of the right kind, so it reaches 0 at the n-th of them. The pointer
    // refers into r.trace and is valid only while that vector is unchanged.
    for (const plxsim_trace_entry &e : r.trace)
        if (e.call == kind && --n == 0)
            return &e;
    return nullptr;
}
