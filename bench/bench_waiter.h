/* What the wake benchmarks share: a counter to wait on, and a thread that
 * makes one channel-0 wait on a board each time it is told to. */
#ifndef BRIZEL_BENCH_WAITER_H
#define BRIZEL_BENCH_WAITER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "bench/bench_floor.h"
#include "brizel_qor.h"

/* Not std::atomic's wait: the MinGW runtime's emulation of it can lose a
 * wake-up, and the benchmark then hangs. */
struct ticket {
    std::mutex m;
    std::condition_variable cv;
    uint32_t n = 0;
    void bump()
    {
        {
            std::lock_guard<std::mutex> g(m);
            ++n;
        }
        cv.notify_all();
    }
    uint32_t load()
    {
        std::lock_guard<std::mutex> g(m);
        return n;
    }
    uint32_t wait_past(uint32_t seen)
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return n != seen; });
        return n;
    }
};

/* Each `go` makes one wait on channel 0 of the board `handle` opens; `done`
 * counts the returns, `back` is the clock at the last one. */
struct lib_waiter {
    explicit lib_waiter(int handle) : handle(handle) {}
    int handle;
    ticket go, done;
    std::atomic<bool> stop{false};
    wait_req req{};
    int status = 0;
    int64_t back = 0;
    void run()
    {
        uint32_t seen = 0;
        for (;;) {
            seen = go.wait_past(seen);
            if (stop.load())
                return;
            req = wait_req{};
            req.board_mask = BRIZEL_WAIT_BOARD_CHANNEL(0);
            req.timeout_ms = 10000;
            status = brizel_qor_ioctl(handle, BRIZEL_IOCTL_WAIT_EVENT, &req);
            back = floor_now_ns();
            done.bump();
        }
    }
};

#endif
