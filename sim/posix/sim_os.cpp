#include "sim/sim_os.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

struct sim_sync {
    std::mutex mu;
    std::condition_variable cv;
};

sim_sync *sim_sync_create() { return new sim_sync(); }

void sim_sync_lock(sim_sync *s) { s->mu.lock(); }

void sim_sync_unlock(sim_sync *s) { s->mu.unlock(); }

void sim_sync_wait(sim_sync *s, int64_t ms)
{
    std::unique_lock<std::mutex> lk(s->mu, std::adopt_lock);
    if (ms < 0)
        s->cv.wait(lk);
    else
        s->cv.wait_for(lk, std::chrono::milliseconds(ms));
    lk.release();
}

void sim_sync_wake(sim_sync *s) { s->cv.notify_all(); }

bool sim_process_ending() { return false; }

bool sim_exit_grace() { return false; }

bool sim_env(const char *name, char *buf, size_t size)
{
    const char *v = getenv(name);
    // False when unset, empty or too long: size 4 takes "abc" but not "abcd".
    return v && *v && (size_t)snprintf(buf, size, "%s", v) < size;
}

uint32_t sim_thread_number() { return (uint32_t)syscall(SYS_gettid); }
