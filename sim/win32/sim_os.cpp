#include "sim/sim_os.h"

#include <windows.h>

#include <atomic>

struct sim_sync {
    SRWLOCK lock;
    CONDITION_VARIABLE cond;
    /* The thread that holds the lock; at process exit a caller may go on
     * without it while a killed thread's id stays here. */
    std::atomic<DWORD> owner;
};

/* Looked up when this library is loaded: a first use at exit could find the
 * lock of a function-local static held by a killed thread. */
using shutdown_fn = BOOLEAN(WINAPI *)(void);
static const shutdown_fn shutdown_in_progress = reinterpret_cast<shutdown_fn>(
    reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlDllShutdownInProgress")));

/* The system's own word: a flag set by our DllMain would come too late, since
 * this library detaches after the libraries that import it, whose detach
 * still calls in. */
bool sim_process_ending() { return shutdown_in_progress && shutdown_in_progress(); }

enum { SIM_EXIT_GRACE_MS = 2000 };
static std::atomic<ULONGLONG> exit_grace_end{0};

bool sim_exit_grace()
{
    ULONGLONG now = GetTickCount64(), unset = 0;
    exit_grace_end.compare_exchange_strong(unset, now + SIM_EXIT_GRACE_MS);
    return now < exit_grace_end.load();
}

sim_sync *sim_sync_create()
{
    sim_sync *s = new sim_sync();
    InitializeSRWLock(&s->lock);
    InitializeConditionVariable(&s->cond);
    return s;
}

static bool sync_held(sim_sync *s)
{
    return s->owner.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

/* At process exit: the lock within the grace period, or nothing. */
static void sync_acquire_at_exit(sim_sync *s)
{
    while (!sync_held(s) && sim_exit_grace()) {
        if (TryAcquireSRWLockExclusive(&s->lock))
            s->owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
        else
            Sleep(1);
    }
}

void sim_sync_lock(sim_sync *s)
{
    if (sim_process_ending()) {
        sync_acquire_at_exit(s);
    } else {
        AcquireSRWLockExclusive(&s->lock);
        s->owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
    }
}

/* At process exit the lock, once taken, stays with the exiting thread, and
 * nobody is woken: a release or a wake goes through the system's wait
 * queues, which a killed thread may have left locked. */
void sim_sync_unlock(sim_sync *s)
{
    if (sim_process_ending() || !sync_held(s))
        return;
    s->owner.store(0, std::memory_order_relaxed);
    ReleaseSRWLockExclusive(&s->lock);
}

void sim_sync_wait(sim_sync *s, int64_t ms)
{
    DWORD limit = ms < 0 ? INFINITE : ms >= INFINITE ? INFINITE - 1 : (DWORD)ms;
    if (sim_process_ending() || !sync_held(s)) {
        Sleep(limit == 0 ? 0 : 1); /* an early return */
    } else {
        s->owner.store(0, std::memory_order_relaxed);
        SleepConditionVariableSRW(&s->cond, &s->lock, limit, 0);
        s->owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
    }
}

void sim_sync_wake(sim_sync *s)
{
    if (!sim_process_ending())
        WakeAllConditionVariable(&s->cond);
}

bool sim_env(const char *name, char *buf, size_t size)
{
    DWORD n = GetEnvironmentVariableA(name, buf, (DWORD)size);
    return n > 0 && n < size;
}

uint32_t sim_thread_number() { return GetCurrentThreadId(); }
