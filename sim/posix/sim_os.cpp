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
    std::condition_variable cv[SIM_SYNC_DEVICE_QUEUES + 1];
};

static std::condition_variable &queue_of(sim_sync *s, int queue)
{
    return queue < 0 ? s->cv[SIM_SYNC_DEVICE_QUEUES] : s->cv[queue % SIM_SYNC_DEVICE_QUEUES];
}

sim_sync *sim_sync_create() { return new sim_sync(); }
/* The state lock also keeps bus accesses out (sim_state.h). */
void sim_bus_exclude();
void sim_bus_admit();

void sim_sync_lock(sim_sync *s)
{
    s->mu.lock();
    sim_bus_exclude();
}

void sim_sync_unlock(sim_sync *s)
{
    sim_bus_admit();
    s->mu.unlock();
}

void sim_sync_wait(sim_sync *s, int queue, int64_t ms)
{
    std::unique_lock<std::mutex> lk(s->mu, std::adopt_lock);
    sim_bus_admit();
    if (ms < 0)
        queue_of(s, queue).wait(lk);
    else
        queue_of(s, queue).wait_for(lk, std::chrono::milliseconds(ms));
    sim_bus_exclude();
    lk.release();
}

void sim_sync_wake(sim_sync *s, int queue) { queue_of(s, queue).notify_all(); }

void sim_sync_wake_all(sim_sync *s)
{
    for (std::condition_variable &cv : s->cv)
        cv.notify_all();
}

bool sim_process_ending() { return false; }

bool sim_exit_grace() { return false; }

bool sim_env(const char *name, char *buf, size_t size)
{
    const char *v = getenv(name);
    return v && *v && (size_t)snprintf(buf, size, "%s", v) < size;
}

uint32_t sim_thread_number() { return (uint32_t)syscall(SYS_gettid); }
