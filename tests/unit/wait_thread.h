// Application threads inside the wait service, for the unit tests of waits
// and of the interrupt service.
#ifndef BRIZEL_TEST_WAIT_THREAD_H
#define BRIZEL_TEST_WAIT_THREAD_H

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "driver/wait.h"
#include "os/os_sem.h"

namespace {

const uint32_t ALL = 0xFFFFFFFFu;

// Polls a condition for up to ten seconds: long enough for any machine.
bool eventually(const std::function<bool()> &cond)
{
    for (int i = 0; i < 10000; i++) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

wait_req make_req(uint32_t main_mask, uint32_t board_mask, uint32_t timeout_ms = 0)
{
    wait_req r{};
    r.main_mask = main_mask;
    r.board_mask = board_mask;
    r.timeout_ms = timeout_ms;
    return r;
}

// One application thread inside the wait service, holding the device
// semaphore as the dispatcher does.
struct waiter {
    dev_data *dev = nullptr;
    wait_req req{};
    int32_t result = 1;
    std::atomic<bool> done{false};
    std::thread thread;

    // A test that failed half-way must not leave a thread blocked.
    ~waiter()
    {
        if (!thread.joinable()) return;
        while (!done.load()) {
            wait_cancel_all(dev);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        thread.join();
    }
    void start(dev_data *board, uint32_t main_mask, uint32_t board_mask)
    {
        start(board, make_req(main_mask, board_mask));
    }
    void start(dev_data *board, const wait_req &r)
    {
        dev = board;
        req = r;
        thread = std::thread([this] {
            os_sem_lock(&dev->sem);
            result = wait_svc_event(dev, &req);
            os_sem_unlock(&dev->sem);
            done.store(true);
        });
    }
    // Bounded, so that a wait that never ends fails the test instead of hanging it.
    bool join()
    {
        if (!thread.joinable()) return true;
        if (!eventually([this] { return done.load(); })) return false;
        thread.join();
        return true;
    }
};

uint32_t service(dev_data *dev, int32_t (*svc)(dev_data *, void *), wait_req r)
{
    os_sem_lock(&dev->sem);
    int32_t status = svc(dev, &r);
    os_sem_unlock(&dev->sem);
    EXPECT_EQ(status, 0);
    return r.count;
}

uint32_t pending(dev_data *dev)
{
    wait_req all{};
    all.main_mask = all.board_mask = all.spare_mask_1 = all.spare_mask_2 = ALL;
    return service(dev, wait_svc_status, all);
}

} // namespace

#endif
