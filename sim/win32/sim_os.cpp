#include "sim/sim_os.h"

#include <windows.h>

struct sim_sync {
    SRWLOCK lock;
    CONDITION_VARIABLE cond;
};

sim_sync *sim_sync_create()
{
    sim_sync *s = new sim_sync();
    InitializeSRWLock(&s->lock);
    InitializeConditionVariable(&s->cond);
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

void sim_sync_wait(sim_sync *s, int64_t ms)
{
    DWORD limit = ms < 0 ? INFINITE : ms >= INFINITE ? INFINITE - 1 : (DWORD)ms;
    sim_bus_admit();
    SleepConditionVariableSRW(&s->cond, &s->lock, limit, 0);
    sim_bus_exclude();
}

void sim_sync_wake_all(sim_sync *s) { WakeAllConditionVariable(&s->cond); }

bool sim_env(const char *name, char *buf, size_t size)
{
    DWORD n = GetEnvironmentVariableA(name, buf, (DWORD)size);
    return n > 0 && n < size;
}
