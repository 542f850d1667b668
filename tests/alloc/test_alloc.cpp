// Steady state through the five exports: register IOCTLs and waits make no
// heap allocation of the library's own once warm.
#include <atomic>
#include <thread>

#include "tests/alloc/alloc_count.h"
#include "tests/e2e/e2e_fixture.h"

namespace {

class AllocTest : public LibTest {
protected:
    int h = -1;

    void SetUp() override
    {
        LibTest::SetUp();
        init_with_boards(1);
        h = lib.open(0, 1, 1);
        ASSERT_GE(h, 0);
        if (!ta_watch_module(reinterpret_cast<const void *>(lib.ioctl)))
            GTEST_SKIP() << "allocations cannot be counted on this platform";
    }

    void TearDown() override
    {
        ta_arm(false);
        if (h >= 0)
            lib.close(h);
        LibTest::TearDown();
    }

    void register_calls(int rounds)
    {
        for (int i = 0; i < rounds; ++i) {
            reg_req r{BRIZEL_REG_14, 0, 0};
            ASSERT_EQ(ioctl(h, BRIZEL_IOCTL_REG_READ, &r), BRIZEL_OK);
            r = reg_req{BRIZEL_REG_14, static_cast<uint32_t>(i), 0};
            ASSERT_EQ(ioctl(h, BRIZEL_IOCTL_REG_WRITE, &r), BRIZEL_OK);
            r = reg_req{BRIZEL_REG_14, 0x5Au, 0xFFu};
            ASSERT_EQ(ioctl(h, BRIZEL_IOCTL_REG_MODIFY, &r), BRIZEL_OK);
            int32_t v = BRIZEL_GET;
            ASSERT_EQ(ioctl(h, BRIZEL_IOCTL_EVENT_ENABLE, &v), BRIZEL_OK);
        }
    }
};

// The counter sees the library's allocations: a first open starts the
// board's interrupt thread, whose start record comes from the heap.
TEST_F(AllocTest, CountsWhatTheLibraryAllocates)
{
    lib.close(h);
    h = -1;
    ta_arm(true);
    h = lib.open(0, 1, 1);
    ta_arm(false);
    ASSERT_GE(h, 0);
    EXPECT_GT(ta_count(), 0);
}

TEST_F(AllocTest, RegisterIoctlsAllocateNothing)
{
    register_calls(50);
    ta_arm(true);
    register_calls(2000);
    ta_arm(false);
    EXPECT_EQ(ta_count(), 0);
}

// Each wait ends by its event, through the interrupt thread, and by
// time-out, with the waiter and the raiser on different threads.
TEST_F(AllocTest, WaitsAllocateNothing)
{
    int32_t enable = static_cast<int32_t>(BRIZEL_WAIT_BOARD_CHANNEL(0));
    ASSERT_EQ(ioctl(h, BRIZEL_IOCTL_EVENT_ENABLE, &enable), BRIZEL_OK);

    std::atomic<int> go{0}, done{0};
    std::atomic<int> results[2] = {{0}, {0}};
    std::thread waiter([&] {
        for (int round = 1;; ++round) {
            int g;
            while ((g = go.load()) >= 0 && g < round)
                std::this_thread::yield();
            if (g < 0)
                return;
            wait_req w{};
            w.board_mask = BRIZEL_WAIT_BOARD_CHANNEL(0);
            w.timeout_ms = round % 2 ? 20000 : 1;
            if (ioctl(h, BRIZEL_IOCTL_WAIT_EVENT, &w) == BRIZEL_OK)
                results[w.flags == BRIZEL_WAIT_DONE ? 0 : 1].fetch_add(1);
            done.store(round);
        }
    });
    auto one_round = [&](int round) {
        go.store(round);
        if (round % 2) {
            // Raised only once the wait is pending and the interrupt
            // thread is back in its notification wait.
            wait_req s{};
            s.board_mask = BRIZEL_WAIT_BOARD_ALL;
            while (ioctl(h, BRIZEL_IOCTL_WAIT_STATUS, &s) == BRIZEL_OK && s.count == 0)
                std::this_thread::yield();
            ASSERT_TRUE(plxsim_wait_waiters(0, 1, 20000));
            plxsim_channel_event(0, 1u);
        }
        while (done.load() < round)
            std::this_thread::yield();
    };
    int round = 1;
    for (; round <= 4; ++round)
        one_round(round);
    ta_arm(true);
    for (; round <= 44; ++round)
        one_round(round);
    ta_arm(false);
    go.store(-1);
    waiter.join();
    EXPECT_EQ(results[0].load(), 22); // every odd round ended by its event
    EXPECT_EQ(results[1].load(), 22); // every even one by its time-out
    EXPECT_EQ(ta_count(), 0);
}

} // namespace
