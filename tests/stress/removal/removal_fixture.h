// The frame of the removal cases: the library loaded as an application
// loads it, calls that must end within a bound, waits left on threads of
// their own, what the log may hold, and the fresh load once the board is
// back, after which nothing may be left behind.
#ifndef BRIZEL_REMOVAL_FIXTURE_H
#define BRIZEL_REMOVAL_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "brizel_qor.h"
#include "sim/plxsim.h"
#include "tests/stress/unload/unload_probe.h"
#include "tests/support/test_support.h"

// Bound on anything the library is asked to finish: a loaded machine, a
// sanitizer or Wine, never a measure of speed.
enum { REMOVAL_PATIENCE_S = 60 };

// Polls until done() holds or the bound passes; the final answer is done()'s.
bool removal_eventually(const std::function<bool()> &done);

int removal_handle(int slot);
// What the read-only register of board `slot` shows: a read that gives it
// reached that board.
uint32_t removal_reg04(int slot);

// A call into the library on a thread of its own, started at once. One that
// has not returned within the bound can be neither joined nor left (it runs
// in a library about to go away): the process ends with the failure line.
class bounded_call {
public:
    bounded_call(const std::string &what, std::function<void()> body);
    ~bounded_call();
    bool returned() const { return done_.load(); }
    // Waits for the return; the milliseconds from the start to it.
    int64_t finish();

private:
    static void run(void *self);
    std::string what_;
    std::function<void()> body_;
    std::atomic<bool> done_{false};
    int64_t start_ms_ = 0, end_ms_ = 0;
    ts_thread *thread_ = nullptr;
};

int64_t removal_now_ms();

// A wait left pending on a thread of its own.
struct removal_waiter {
    wait_req req{};
    std::atomic<int> status{1};
    std::atomic<bool> returned{false};
    std::unique_ptr<bounded_call> call;
};

class RemovalTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // BRIZEL 9056 boards, each showing removal_reg04 of its slot.
    void add_boards(int n);
    // Loads the library with a log of its own and checks what init returns.
    void load(int init_result);
    int64_t unload(const std::string &what);
    int64_t close(int slot, const std::string &what);
    // One full cycle on boards that are present, after which the process's
    // threads and handles are taken as the count to come back to.
    void warm_up();
    // The board opens, reads its own register, writes one and reads it
    // back, ends a wait on a raised event, and closes.
    void works(int slot);
    // Each removed board back: its power-on state, a fresh load that finds
    // every board and works on each, and nothing left behind.
    void return_and_reload(const std::vector<int> &removed);

    removal_waiter *wait_on(int slot, uint32_t main_mask, uint32_t board_mask, uint32_t timeout_ms);
    // Waits of `slot` still pending, as the library counts them.
    uint32_t pending(int slot);
    // Whether the library found `slot` gone: a wait on it is refused.
    bool gone(int slot);
    // Every waiter back within the bound, with the status of each.
    void check_waiters_back(uint32_t flags, const char *why);

    // Lines of the current log holding `text`; complete once the library is
    // unloaded.
    int log_lines(const std::string &text);
    // Lines that are exactly `text` behind their stamps.
    int log_lines_exactly(const std::string &text);
    // The interrupt thread of a board that went away reported at most the
    // first failure of each of its calls, and every stop ended its thread.
    void check_thread_reports(const std::vector<int> &removed);
    void note_time(const std::string &what, int64_t ms);
    void print_times();

    int boards = 0;
    ts_lib lib{};
    bool lib_loaded = false;
    std::string dir, log_path;
    int logs = 0;
    unload_resources base{};
    std::vector<std::unique_ptr<removal_waiter>> waiters;
    std::vector<std::string> times;
};

#endif
