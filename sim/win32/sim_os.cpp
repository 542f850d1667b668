#include "sim/sim_os.h"

#include <windows.h>

struct sim_sync {
    SRWLOCK lock;
    CONDITION_VARIABLE cond[SIM_SYNC_DEVICE_QUEUES + 1];
};

static CONDITION_VARIABLE *queue_of(sim_sync *s, int queue)
{
    return queue < 0 ? &s->cond[SIM_SYNC_DEVICE_QUEUES] : &s->cond[queue % SIM_SYNC_DEVICE_QUEUES];
}

sim_sync *sim_sync_create()
{
    sim_sync *s = new sim_sync();
    InitializeSRWLock(&s->lock);
    for (CONDITION_VARIABLE &c : s->cond)
        InitializeConditionVariable(&c);
    return s;
}

/* The state lock also keeps bus accesses out (sim_state.h). */
void sim_bus_exclude();
void sim_bus_admit();

void sim_sync_lock(sim_sync *s)
{
    AcquireSRWLockExclusive(&s->lock);
    sim_bus_exclude();
}

void sim_sync_unlock(sim_sync *s)
{
    sim_bus_admit();
    ReleaseSRWLockExclusive(&s->lock);
}

void sim_sync_wait(sim_sync *s, int queue, int64_t ms)
{
    DWORD limit = ms < 0 ? INFINITE : ms >= INFINITE ? INFINITE - 1 : (DWORD)ms;
    sim_bus_admit();
    SleepConditionVariableSRW(queue_of(s, queue), &s->lock, limit, 0);
    sim_bus_exclude();
}

void sim_sync_wake(sim_sync *s, int queue) { WakeAllConditionVariable(queue_of(s, queue)); }

void sim_sync_wake_all(sim_sync *s)
{
    for (CONDITION_VARIABLE &c : s->cond)
        WakeAllConditionVariable(&c);
}

bool sim_env(const char *name, char *buf, size_t size)
{
    DWORD n = GetEnvironmentVariableA(name, buf, (DWORD)size);
    return n > 0 && n < size;
}
