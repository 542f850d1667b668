// Waits on a board's wait list: validation, wake passes, cancel, status,
// time-outs and the end of all waits at the last close.
#include <atomic>
#include <cstring>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/wait.h"
#include "os/os_fault.h"
#include "os/os_sem.h"
#include "os/os_time.h"
#include "sim/plxsim.h"
#include "tests/unit/fixture/board_fixture.h"
#include "tests/unit/reg_board.h"
#include "tests/unit/wait_thread.h"

namespace {

// Each test has one attached board in dev. A wait blocks its caller, so waits meant to block run
// on waiter threads while the test thread wakes, cancels or counts them.
class WaitTest : public testing::Test {
protected:
    dev_data *dev = nullptr;

    void SetUp() override
    {
        os_time_start();
        plxsim_reset();
        plxsim_add_preset(PLXSIM_BRIZEL_9056);
        dev = tf_attach(0);
        ASSERT_NE(dev, nullptr);
    }
    void TearDown() override
    {
        if (dev) {
            // Threads still blocked, for instance after a failed ASSERT, must be ended before the
            // detach, because they use dev.
            wait_cancel_all(dev);
            tf_detach(dev);
        }
        os_fault_clear_all();
    }

    // Starts waits and returns once all of them are on the list.
    void start_all(std::vector<std::unique_ptr<waiter>> &ws, const std::vector<wait_req> &reqs)
    {
        // Counted relative to what is already pending. The threads start at their own pace, so
        // without the wait below a test could wake or cancel before a request is queued.
        uint32_t before = pending(dev);
        for (const wait_req &r : reqs) {
            // Held by pointer so that growth of the vector does not move a waiter its thread is
            // using.
            ws.push_back(std::make_unique<waiter>());
            ws.back()->start(dev, r);
        }
        uint32_t want = before + (uint32_t)reqs.size();
        ASSERT_TRUE(eventually([&] { return pending(dev) == want; }));
    }
};

bool join_all(std::vector<std::unique_ptr<waiter>> &ws)
{
    for (auto &w : ws)
        if (!w->join()) return false;
    return true;
}

struct refused_case {
    const char *name;
    wait_req req;
};

TEST_F(WaitTest, InvalidRecordsAreRefusedAndNothingIsQueued)
{
    // Fields in order: flags, main mask, board mask, two spare masks, time-out, count. Each record
    // breaks one rule and is otherwise acceptable. The time-out with bit 31 set would be negative
    // as a signed number and slip under the limit.
    const refused_case cases[] = {
        {"flags set", {2, 1, 0, 0, 0, 0, 0}},
        {"main bit 7", {0, 0x80, 0, 0, 0, 0, 0}},
        {"board bit 25", {0, 0, 0x02000000, 0, 0, 0, 0}},
        {"spare 1", {0, 1, 0, 1, 0, 0, 0}},
        {"spare 2", {0, 1, 0, 0, 1, 0, 0}},
        {"count", {0, 1, 0, 0, 0, 0, 1}},
        {"time-out one above an hour", {0, 1, 0, 0, 0, 3600001, 0}},
        {"time-out with bit 31, unsigned", {0, 1, 0, 0, 0, 0x80000000u | 1000, 0}},
        {"all masks 0", {0, 0, 0, 0, 0, 1000, 0}},
    };
    for (const refused_case &c : cases) {
        SCOPED_TRACE(c.name);
        wait_req r = c.req;
        // The service is called with the board's semaphore held, and a refusal returns with it
        // still held.
        os_sem_lock(&dev->sem);
        EXPECT_EQ(wait_svc_event(dev, &r), BRIZEL_E_INVAL);
        os_sem_unlock(&dev->sem);
        EXPECT_EQ(dev->wait_list, nullptr);
        EXPECT_EQ(memcmp(&r, &c.req, sizeof r), 0);
    }
}

TEST_F(WaitTest, HourTimeOutIsAcceptedAndItsCompletedRecordIsRefusedUnchanged)
{
    waiter w;
    w.start(dev, make_req(0x40, 0, BRIZEL_WAIT_TIMEOUT_MAX));
    ASSERT_TRUE(eventually([&] { return pending(dev) == 1; }));
    wait_req cancel = make_req(0x40, 0);
    EXPECT_EQ(service(dev, wait_svc_cancel, cancel), 1u);
    ASSERT_TRUE(w.join());
    ASSERT_EQ(w.result, 0);
    EXPECT_EQ(w.req.flags, BRIZEL_WAIT_CANCELLED);
    EXPECT_EQ(w.req.main_mask, 0x40u);
    EXPECT_LT(w.req.timeout_ms, BRIZEL_WAIT_TIMEOUT_MAX); // the elapsed time now

    // The finished record carries non-zero flags, so it cannot be submitted again until the caller
    // clears them.
    wait_req again = w.req;
    os_sem_lock(&dev->sem);
    EXPECT_EQ(wait_svc_event(dev, &again), BRIZEL_E_INVAL);
    os_sem_unlock(&dev->sem);
    EXPECT_EQ(memcmp(&again, &w.req, sizeof again), 0);
    EXPECT_EQ(pending(dev), 0u);
}

struct wake_case {
    const char *name;
    uint32_t main_mask, board_mask;       // the wait
    uint32_t wake_main, wake_board;       // the pass
    uint32_t out_main, out_board;         // what the waiter gets back
};

TEST_F(WaitTest, WakeReportsTheFirstMatchingIntersectionOnly)
{
    // Pass and wait masks are ANDed, main first: 0x5 & 0x3 gives 0x1. The board mask is looked at
    // only if main gives 0, as in 0x08 & 0x03, and then 0x1000001 & 0x1000000 gives 0x1000000.
    const wake_case cases[] = {
        {"board 0x5 by channels 0 and 1", 0, 0x5, 0, 0x3, 0, 0x1},
        {"main before board in one pass", 0x09, 0x1, 0x09, 0x1, 0x09, 0},
        {"board only when main misses", 0x08, 0x1000001, 0x03, 0x1000000, 0, 0x1000000},
        {"main 0x01 by a DMA pass", 0x01, 0, 0x03, 0, 0x01, 0},
    };
    for (const wake_case &c : cases) {
        SCOPED_TRACE(c.name);
        waiter w;
        w.start(dev, make_req(c.main_mask, c.board_mask));
        ASSERT_TRUE(eventually([&] { return pending(dev) == 1; }));
        EXPECT_EQ(wait_wake(dev, BRIZEL_WAIT_DONE, {c.wake_main, c.wake_board, 0, 0}), 1);
        ASSERT_TRUE(w.join());
        EXPECT_EQ(w.result, 0);
        EXPECT_EQ(w.req.flags, BRIZEL_WAIT_DONE);
        EXPECT_EQ(w.req.main_mask, c.out_main);
        EXPECT_EQ(w.req.board_mask, c.out_board);
        EXPECT_EQ(w.req.spare_mask_1, 0u);
        EXPECT_EQ(w.req.spare_mask_2, 0u);
        EXPECT_EQ(w.req.timeout_ms, 0u); // 0 stays 0
        EXPECT_EQ(w.req.count, 0u);
    }
}

TEST_F(WaitTest, PassThatMatchesNothingLeavesWaitsPending)
{
    std::vector<std::unique_ptr<waiter>> ws;
    start_all(ws, {make_req(0x02, 0), make_req(0, 0x10)});
    // 0x02 & 0x05 and 0x10 & 0x0F are both 0. The spare masks are set to ALL and still match
    // nothing.
    EXPECT_EQ(wait_wake(dev, BRIZEL_WAIT_DONE, {0x05, 0x0F, ALL, ALL}), 0);
    EXPECT_EQ(pending(dev), 2u);
    EXPECT_EQ(wait_cancel_all(dev), 2);
    ASSERT_TRUE(join_all(ws));
}

TEST_F(WaitTest, CancelByMaskEndsOnlyTheMatchingWaits)
{
    std::vector<std::unique_ptr<waiter>> ws;
    start_all(ws, {make_req(0x08, 0x1), make_req(0x0A, 0), make_req(0, 0x2), make_req(0x01, 0)});

    EXPECT_EQ(service(dev, wait_svc_cancel, make_req(0x10, 0x4)), 0u);
    // An empty mask matches no wait; it does not mean all of them.
    EXPECT_EQ(service(dev, wait_svc_cancel, wait_req{}), 0u);
    EXPECT_EQ(pending(dev), 4u);

    // Matches the first two waits, as 0x0A & 0x08 is 0x08. The first also waits for board bit 0x1,
    // which is not reported because nothing cancelled it.
    EXPECT_EQ(service(dev, wait_svc_cancel, make_req(0x08, 0)), 2u);
    ASSERT_TRUE(ws[0]->join());
    ASSERT_TRUE(ws[1]->join());
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(ws[i]->result, 0);
        EXPECT_EQ(ws[i]->req.flags, BRIZEL_WAIT_CANCELLED);
        EXPECT_EQ(ws[i]->req.main_mask, 0x08u);
        EXPECT_EQ(ws[i]->req.board_mask, 0u);
    }
    EXPECT_FALSE(ws[2]->done.load());
    EXPECT_FALSE(ws[3]->done.load());
    EXPECT_EQ(pending(dev), 2u);
    EXPECT_EQ(wait_cancel_all(dev), 2);
    ASSERT_TRUE(join_all(ws));
}

TEST_F(WaitTest, StatusCountsMatchingPendingWaitsByMask)
{
    std::vector<std::unique_ptr<waiter>> ws;
    start_all(ws, {make_req(0x08, 0x1), make_req(0x02, 0), make_req(0, 0x3)});
    EXPECT_EQ(service(dev, wait_svc_status, make_req(0x08, 0)), 1u);
    EXPECT_EQ(service(dev, wait_svc_status, make_req(0, 0x1)), 2u);
    // The first two match on main, the third on board bit 0x2, and each wait is counted once.
    EXPECT_EQ(service(dev, wait_svc_status, make_req(0x0A, 0x2)), 3u);
    EXPECT_EQ(service(dev, wait_svc_status, make_req(0x40, 0x4)), 0u);
    wait_req spares{};
    spares.spare_mask_1 = spares.spare_mask_2 = ALL;
    EXPECT_EQ(service(dev, wait_svc_status, spares), 0u);
    EXPECT_EQ(wait_cancel_all(dev), 3);
    ASSERT_TRUE(join_all(ws));
}

TEST_F(WaitTest, StatusNeverCountsAWokenWaitThatHasNotReturned)
{
    waiter w;
    w.start(dev, make_req(0x01, 0));
    ASSERT_TRUE(eventually([&] { return pending(dev) == 1; }));
    // Holding the semaphore keeps the woken waiter from returning.
    os_sem_lock(&dev->sem);
    // The woken record has ended but its thread is still inside the call, so a count by any mask
    // must be 0.
    EXPECT_EQ(wait_wake(dev, BRIZEL_WAIT_DONE, {.main = 0x01}), 1);
    wait_req all = make_req(ALL, ALL);
    EXPECT_EQ(wait_svc_status(dev, &all), 0);
    EXPECT_EQ(all.count, 0u);
    EXPECT_FALSE(w.done.load());
    os_sem_unlock(&dev->sem);
    ASSERT_TRUE(w.join());
    EXPECT_EQ(w.req.flags, BRIZEL_WAIT_DONE);
}

TEST_F(WaitTest, TimeOutEndsTheWaitWithItsElapsedTime)
{
    waiter w;
    w.start(dev, make_req(0x40, 0x1, 30));
    ASSERT_TRUE(w.join());
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.req.flags, BRIZEL_WAIT_TIMEOUT);
    EXPECT_EQ(w.req.main_mask, 0u);
    EXPECT_EQ(w.req.board_mask, 0u);
    // After a time-out both masks are 0 and timeout_ms holds the elapsed time; the upper bound
    // only rules out nonsense values.
    EXPECT_GE(w.req.timeout_ms, 30u);
    EXPECT_LT(w.req.timeout_ms, 60000u);
    EXPECT_EQ(dev->wait_list, nullptr);
}

TEST_F(WaitTest, WakeAfterTheTimeOutButBeforeTheReclaimStillCounts)
{
    waiter w;
    w.start(dev, make_req(0x01, 0, 20));
    ASSERT_TRUE(eventually([&] { return pending(dev) == 1; }));
    // The waiter's time-out passes while it cannot take the semaphore back.
    os_sem_lock(&dev->sem);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The outcome is settled only once the waiter holds the semaphore again, so this late pass
    // still finds the record and sets DONE. The elapsed time then covers the whole 200 ms, not the
    // 20 asked for.
    EXPECT_EQ(wait_wake(dev, BRIZEL_WAIT_DONE, {.main = 0x01}), 1);
    os_sem_unlock(&dev->sem);
    ASSERT_TRUE(w.join());
    EXPECT_EQ(w.req.flags, BRIZEL_WAIT_DONE);
    EXPECT_EQ(w.req.main_mask, 0x01u);
    EXPECT_GE(w.req.timeout_ms, 200u);
}

TEST_F(WaitTest, CancelAllEndsManyWaitsKeepingEachFirstMask)
{
    std::vector<wait_req> reqs;
    // One wait for each board bit 0 to 23. Every third also asks for main 0x40, and even channels
    // have a time-out of an hour, odd ones none.
    for (uint32_t ch = 0; ch < 24; ch++)
        reqs.push_back(make_req(ch % 3 == 0 ? 0x40u : 0u, 1u << ch, ch % 2 ? 0u : 3600000u));
    std::vector<std::unique_ptr<waiter>> ws;
    start_all(ws, reqs);

    // 0x00FF00 covers bits 8 to 15: 8 waits end as DONE and 16 remain.
    EXPECT_EQ(wait_wake(dev, BRIZEL_WAIT_DONE, {.board = 0x00FF00}), 8);
    EXPECT_EQ(pending(dev), 16u);
    EXPECT_EQ(wait_cancel_all(dev), 16);
    ASSERT_TRUE(join_all(ws));
    EXPECT_EQ(dev->wait_list, nullptr);
    for (uint32_t ch = 0; ch < 24; ch++) {
        SCOPED_TRACE(ch);
        const wait_req &r = ws[ch]->req;
        EXPECT_EQ(ws[ch]->result, 0);
        bool woken = ch >= 8 && ch < 16;
        EXPECT_EQ(r.flags, woken ? BRIZEL_WAIT_DONE : BRIZEL_WAIT_CANCELLED);
        // Cancel reports main first, so channel 0 gets 0x40 and no board bit. Channel 9 asked for
        // main as well but was woken by a board pass, so it gets 1 << 9.
        bool main_first = !woken && ch % 3 == 0;
        EXPECT_EQ(r.main_mask, main_first ? 0x40u : 0u);
        EXPECT_EQ(r.board_mask, main_first ? 0u : 1u << ch);
    }
    EXPECT_EQ(wait_cancel_all(dev), 0);
}

struct os_failure_case {
    const char *name;
    int point;
    const char *message;
};

TEST_F(WaitTest, EventFailuresEndTheWaitAsATimeOut)
{
    const os_failure_case cases[] = {
        {"event creation", OS_FAULT_CREATE_EVENT, "Event creation failure."},
        {"event wait", OS_FAULT_EVENT_WAIT, "Event wait error.  Expected 0x0. Received 0xFFFFFFFF."},
    };
    for (const os_failure_case &c : cases) {
        SCOPED_TRACE(c.name);
        os_fault_set(c.point, 1);
        // No time-out and no other thread to wake it: if the failure were not turned into an end
        // of the wait, the call would block.
        wait_req r = make_req(0x01, 0);
        rb_capture_begin();
        os_sem_lock(&dev->sem);
        int32_t status = wait_svc_event(dev, &r);
        os_sem_unlock(&dev->sem);
        std::vector<std::string> lines = rb_capture_end();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(r.flags, BRIZEL_WAIT_TIMEOUT);
        EXPECT_EQ(r.main_mask, 0u);
        EXPECT_TRUE(rb_has_line(lines, c.message));
        EXPECT_EQ(dev->wait_list, nullptr);
    }
}

} // namespace
