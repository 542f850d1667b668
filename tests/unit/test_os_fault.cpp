// Injected kernel failures: the n-th call form and the call counts that tell
// a test which calls a run reaches.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "os/os_fault.h"

namespace {

class OsFault : public testing::Test {
  protected:
    void TearDown() override { os_fault_clear_all(); }
};

std::vector<int> hits(int point, int calls)
{
    std::vector<int> out;
    for (int i = 0; i < calls; ++i)
        out.push_back(os_fault_hit(point));
    return out;
}

TEST_F(OsFault, OnlyTheNthCallFailsAndEveryCallIsCounted)
{
    struct nth_case {
        int n;
        std::vector<int> hits;
    };
    const nth_case cases[] = {
        {1, {1, 0, 0, 0}},
        {3, {0, 0, 1, 0}},
        {5, {0, 0, 0, 0}}, // beyond the calls made: nothing fails
    };
    for (const nth_case &c : cases) {
        SCOPED_TRACE(c.n);
        os_fault_clear_all();
        os_fault_set_nth(OS_FAULT_CREATE_EVENT, c.n);
        EXPECT_EQ(hits(OS_FAULT_CREATE_EVENT, 4), c.hits);
        EXPECT_EQ(hits(OS_FAULT_SET_EVENT, 2), (std::vector<int>{0, 0}));
        EXPECT_EQ(os_fault_calls(OS_FAULT_CREATE_EVENT), 4);
        EXPECT_EQ(os_fault_calls(OS_FAULT_SET_EVENT), 2);
    }
    // A count replaces an n-th call, and 0 sets nothing.
    os_fault_set_nth(OS_FAULT_MALLOC, 3);
    os_fault_set(OS_FAULT_MALLOC, 1);
    os_fault_set_nth(OS_FAULT_BEGIN_THREAD, 0);
    EXPECT_EQ(hits(OS_FAULT_MALLOC, 3), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(hits(OS_FAULT_BEGIN_THREAD, 2), (std::vector<int>{0, 0}));
}

TEST_F(OsFault, CountingFailsNothingAndClearingStopsIt)
{
    os_fault_count_calls();
    for (int point = 0; point < OS_FAULT_COUNT; ++point) {
        EXPECT_EQ(hits(point, point + 1), std::vector<int>(static_cast<size_t>(point) + 1, 0));
        EXPECT_EQ(os_fault_calls(point), point + 1);
    }
    os_fault_count_calls();
    EXPECT_EQ(os_fault_calls(OS_FAULT_SEM_WAIT), 0);
    os_fault_clear_all();
    EXPECT_EQ(os_fault_hit(OS_FAULT_SEM_WAIT), 0);
    EXPECT_EQ(os_fault_calls(OS_FAULT_SEM_WAIT), 0);
}

// Threads racing for the calls: exactly one of them gets the failure.
TEST_F(OsFault, TheNthCallFailsOnceAcrossThreads)
{
    os_fault_set_nth(OS_FAULT_SEM_WAIT, 500);
    std::vector<std::thread> threads;
    int failed[4] = {};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&failed, t] {
            for (int i = 0; i < 250; ++i)
                failed[t] += os_fault_hit(OS_FAULT_SEM_WAIT);
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failed[0] + failed[1] + failed[2] + failed[3], 1);
    EXPECT_EQ(os_fault_calls(OS_FAULT_SEM_WAIT), 1000);
}

} // namespace
