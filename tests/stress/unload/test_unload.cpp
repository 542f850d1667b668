// Unload cycles: the library loaded and unloaded again and again, in the
// shapes an application gives it: mapped and freed untouched, a failed init,
// boards used and closed, and waits left pending in other threads on boards
// open (while one raises events) or not open. When the unload returns, every
// wait must be back, cancelled, and the library gone from the process with
// nothing left open or mapped in the simulator; after the first cycle, no
// cycle may leave a thread, a handle or a descriptor behind.
// BRIZEL_UNLOAD_CYCLES sets the number of cycles of every case.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "brizel_qor.h"
#include "sim/plxsim.h"
#include "tests/stress/unload/unload_probe.h"
#include "tests/support/test_support.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Bound on waiting for a state: a loaded machine, a sanitizer or Wine.
const clock_type::duration patience = std::chrono::seconds(60);

// Polls until done() holds or the bound passes; the final answer is done()'s.
template <typename F> bool eventually(F done)
{
    const clock_type::time_point until = clock_type::now() + patience;
    while (!done()) {
        if (clock_type::now() > until)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int cycles_of(int fallback)
{
    const char *knob = getenv("BRIZEL_UNLOAD_CYCLES");
    int n = knob ? atoi(knob) : 0;
    return n > 0 ? n : fallback;
}

const int no_init = 1; // init_result of a case that never calls brizel_qor_init

struct cycle_case {
    const char *name;
    int boards;      // BRIZEL boards in the simulated system
    int init_result; // what brizel_qor_init returns, or no_init
    bool calls;      // every board opened, driven through IOCTLs and closed
    int waiters;     // per board: waits left pending at the unload
    int unopened;    // the first boards carry their waits without being open
    bool events;     // board 0, open, raises enabled channel events all along
    int cycles;
};

std::ostream &operator<<(std::ostream &os, const cycle_case &c) { return os << c.name; }

// The waiters wait on what never comes, so only the unload ends them, with a
// time-out that the library rewrites to the time waited once the wait is back.
const uint32_t waiter_masks[][2] = {
    {BRIZEL_WAIT_MAIN_DMA0, 0},
    {0, BRIZEL_WAIT_BOARD_CHANNEL(7)},
    {BRIZEL_WAIT_MAIN_DMA1, BRIZEL_WAIT_BOARD_CONTROL},
};
const int max_waiters = sizeof waiter_masks / sizeof waiter_masks[0];
const uint32_t waiter_timeout_ms = BRIZEL_WAIT_TIMEOUT_MAX;

struct waiter {
    int (*ioctl)(int, int, void *);
    int handle;
    wait_req req{};
    std::atomic<int> status{1};
    std::atomic<bool> returned{false};
    ts_thread *thread = nullptr;

    static void run(void *arg)
    {
        auto *w = static_cast<waiter *>(arg);
        w->status = w->ioctl(w->handle, BRIZEL_IOCTL_WAIT_EVENT, &w->req);
        w->returned = true;
    }
};

class UnloadCycles : public ::testing::TestWithParam<cycle_case> {
protected:
    std::string log_dir;

    void SetUp() override
    {
        unload_probe_init();
        plxsim_reset();
        for (int i = 0; i < GetParam().boards; ++i)
            plxsim_add_preset(PLXSIM_BRIZEL_9056);
        log_dir = ts_make_temp_dir();
        ASSERT_FALSE(log_dir.empty());
        ts_setenv("BRIZEL_QOR_LOG_FILE", ts_join(log_dir, "brizel.log").c_str());
        if (GetParam().events)
            plxsim_periodic(0, 0x000001, 1);
    }

    void TearDown() override
    {
        plxsim_periodic(PLXSIM_ANY_DEVICE, 0, 0);
        ts_setenv("BRIZEL_QOR_LOG_FILE", nullptr);
    }

    static void drive_and_close(const ts_lib &lib, int index)
    {
        int h = lib.open(index, 0, 1);
        ASSERT_GT(h, 0);
        int32_t enable = 0x000003;
        EXPECT_EQ(0, lib.ioctl(h, BRIZEL_IOCTL_EVENT_ENABLE, &enable));
        reg_req r{BRIZEL_REG_EVENT_ENABLE, 0, 0};
        EXPECT_EQ(0, lib.ioctl(h, BRIZEL_IOCTL_REG_READ, &r));
        EXPECT_EQ(0x000003u, r.value);
        wait_req w{};
        w.main_mask = BRIZEL_WAIT_MAIN_DMA0;
        w.timeout_ms = 1;
        EXPECT_EQ(0, lib.ioctl(h, BRIZEL_IOCTL_WAIT_EVENT, &w));
        EXPECT_EQ(BRIZEL_WAIT_TIMEOUT, w.flags);
        wait_req c{};
        c.main_mask = BRIZEL_WAIT_MAIN_ALL;
        EXPECT_EQ(0, lib.ioctl(h, BRIZEL_IOCTL_WAIT_CANCEL, &c));
        EXPECT_EQ(0, lib.close(h));
    }

    static uint32_t pending_on(const ts_lib &lib, int h)
    {
        wait_req s{};
        s.main_mask = 0xFFFFFFFFu;
        s.board_mask = 0xFFFFFFFFu;
        return lib.ioctl(h, BRIZEL_IOCTL_WAIT_STATUS, &s) == 0 ? s.count : 0;
    }

    // Opens the boards, enables board 0's events and leaves the waits pending
    // on other threads. A board that is not open has no interrupt thread for
    // the unload to stop: nothing there gives its waits time to leave.
    static void leave_waits(const ts_lib &lib, const cycle_case &c,
                            std::vector<std::unique_ptr<waiter>> &waits)
    {
        for (int b = 0; b < c.boards; ++b) {
            int h = 0xCF07 + 16 * b; // computed, so valid whether open or not
            if (b >= c.unopened) {
                ASSERT_EQ(h, lib.open(b, 1, 1));
            }
            if (b == 0 && c.events) {
                int32_t enable = 0x000001;
                ASSERT_EQ(0, lib.ioctl(h, BRIZEL_IOCTL_EVENT_ENABLE, &enable));
            }
            for (int i = 0; i < c.waiters; ++i) {
                waits.push_back(std::make_unique<waiter>());
                waiter *w = waits.back().get();
                w->req.main_mask = waiter_masks[i][0];
                w->req.board_mask = waiter_masks[i][1];
                w->req.timeout_ms = waiter_timeout_ms;
                w->ioctl = lib.ioctl;
                w->handle = h;
                w->thread = ts_thread_start(waiter::run, w);
                ASSERT_NE(nullptr, w->thread);
            }
            ASSERT_TRUE(eventually([&] { return pending_on(lib, h) == uint32_t(c.waiters); }))
                << "board " << b << ": " << pending_on(lib, h) << " of " << c.waiters
                << " waits pending";
        }
    }

    // Checks made the moment the unload has returned.
    static void check_waits_back(std::vector<std::unique_ptr<waiter>> &waits)
    {
        for (size_t i = 0; i < waits.size(); ++i) {
            const wait_req &r = waits[i]->req;
            EXPECT_EQ(BRIZEL_WAIT_CANCELLED, r.flags) << "wait " << i;
            EXPECT_LT(r.timeout_ms, waiter_timeout_ms)
                << "wait " << i << " was still inside the library after its unload";
        }
        bool stuck = false;
        for (size_t i = 0; i < waits.size(); ++i) {
            waiter &w = *waits[i];
            if (!eventually([&] { return w.returned.load(); })) {
                ADD_FAILURE() << "wait " << i << " never returned";
                ts_thread_detach(w.thread); // in a library that is gone
                (void)waits[i].release(); // its thread may still write to it
                stuck = true;
                continue;
            }
            ts_thread_join(w.thread);
            EXPECT_EQ(0, w.status.load()) << "wait " << i;
        }
        ASSERT_FALSE(stuck);
    }

    static void check_simulator_released(int boards)
    {
        for (int d = 0; d < boards; ++d) {
            EXPECT_EQ(0, plxsim_open_objects(d)) << "device " << d;
            EXPECT_EQ(0, plxsim_mapped_bars(d)) << "device " << d;
            EXPECT_EQ(0, plxsim_notifications_armed(d)) << "device " << d;
        }
    }

    void cycle(const cycle_case &c)
    {
        ts_lib lib;
        ASSERT_TRUE(ts_lib_load(&lib)) << ts_lib_path();
        std::vector<std::unique_ptr<waiter>> waits;
        if (c.init_result != no_init) {
            EXPECT_EQ(c.init_result, lib.init());
        }
        if (c.calls)
            for (int b = 0; b < c.boards; ++b)
                drive_and_close(lib, b);
        if (c.waiters > 0)
            leave_waits(lib, c, waits);
        std::string path = ts_lib_path();
        ts_lib_unload(&lib);
        check_waits_back(waits);
        EXPECT_FALSE(unload_library_mapped(path)) << path << " is still mapped";
        check_simulator_released(c.boards);
    }
};

TEST_P(UnloadCycles, LeaveNothingBehind)
{
    const cycle_case &c = GetParam();
    const int n = cycles_of(c.cycles);
    unload_resources base{};
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i + 1) + " of " + std::to_string(n));
        cycle(c);
        if (HasFailure())
            return;
        // Threads that the unload told to end may still be on their way out,
        // after cycle 1 as after any other: a count may come down later, but a
        // leak makes it grow, so each cycle must get back to the lowest yet.
        unload_resources now = unload_resources_now();
        if (i == 0) {
            base = now;
            ASSERT_GT(base.threads, 0) << "no thread count";
            ASSERT_GT(base.handles, 0) << "no count of " << unload_handles_name();
            continue;
        }
        eventually([&] {
            now = unload_resources_now();
            return now.threads <= base.threads && now.handles <= base.handles;
        });
        ASSERT_LE(now.threads, base.threads) << "threads: the lowest after a cycle, and now";
        ASSERT_LE(now.handles, base.handles)
            << unload_handles_name() << ": the lowest after a cycle, and now";
        base = now;
    }
    printf("%d cycles: %d threads, %d %s after each\n", n, base.threads, base.handles,
           unload_handles_name());
}

// Cycles of the cases with waits: hundreds natively, dozens under Wine.
const cycle_case cases[] = {
    {"mapped_and_freed", 1, no_init, false, 0, 0, false, 200},
    {"failed_init", 0, -19, false, 0, 0, false, 200},
    {"boards_used_and_closed", 2, 0, true, 0, 0, false, 200},
    {"waits_pending", 2, 0, false, 2, 0, false, BRIZEL_UNLOAD_WAIT_CYCLES},
    {"waits_pending_during_events", 2, 0, false, max_waiters, 0, true, BRIZEL_UNLOAD_WAIT_CYCLES},
    {"waits_pending_on_boards_not_open", 2, 0, false, 2, 2, false, BRIZEL_UNLOAD_WAIT_CYCLES},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnloadCycles, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<cycle_case> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
