/* Windows floors: the kernel calls the library is bound to make, timed
 * with the performance counter. */
#include "bench/bench_floor.h"

#include <windows.h>

#include "sim/plxsim.h"

int64_t floor_now_ns()
{
    static int64_t freq;
    if (!freq) {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        freq = f.QuadPart;
    }
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return (int64_t)((double)c.QuadPart * 1e9 / (double)freq);
}

const char *floor_platform() { return "Windows DLL (Wine)"; }

namespace {

/* The scheduling boost around every open, IOCTL and close. */
struct boost {
    // Both are pseudo handles, which need no closing. The thread one means whichever thread uses
    // it, so raise and restore must run on the same thread.
    HANDLE thread = nullptr, process = nullptr;
    int saved_priority = 0;
    DWORD saved_class = 0;
    // Set before raise and left alone until restore: a change in between would restore a class
    // that was not saved, or leave the raised one.
    bool with_class = true;
    void raise()
    {
        timeBeginPeriod(1);
        thread = GetCurrentThread();
        saved_priority = GetThreadPriority(thread);
        SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
        if (!with_class)
            return;
        process = GetCurrentProcess();
        saved_class = GetPriorityClass(process);
        SetPriorityClass(process, HIGH_PRIORITY_CLASS);
    }
    void restore()
    {
        if (with_class)
            SetPriorityClass(process, saved_class);
        SetThreadPriority(thread, saved_priority);
        timeEndPeriod(1);
    }
};

void sem_take(HANDLE sem)
{
    timeBeginPeriod(1);
    WaitForSingleObject(sem, INFINITE);
    timeEndPeriod(1);
}

} // namespace

struct alignas(64) floor_reg { // one cache line per board
    HANDLE sem, mutex;
    const volatile void *reg;
};

floor_reg *floor_reg_create(const volatile void *reg)
{
    floor_reg *f = new floor_reg;
    f->sem = CreateSemaphoreA(nullptr, 1, 1, nullptr);
    f->mutex = CreateMutexA(nullptr, FALSE, nullptr);
    f->reg = reg;
    return f;
}

// Boost, semaphore, mutex, then one bus read, released in reverse. With with_class false the
// priority class calls drop out and the thread boost stays.
uint32_t floor_reg_read(floor_reg *f, bool with_class)
{
    boost b;
    b.with_class = with_class;
    b.raise();
    sem_take(f->sem);
    WaitForSingleObject(f->mutex, INFINITE);
    uint32_t v = plxsim_bus_read_32(f->reg);
    ReleaseMutex(f->mutex);
    ReleaseSemaphore(f->sem, 1, nullptr);
    b.restore();
    return v;
}

struct floor_log_lock {
    HANDLE sem;
};

floor_log_lock *floor_log_lock_create()
{
    floor_log_lock *l = new floor_log_lock;
    l->sem = CreateSemaphoreA(nullptr, 1, 1, nullptr);
    return l;
}
void floor_log_lock_take(floor_log_lock *l) { sem_take(l->sem); }
void floor_log_lock_give(floor_log_lock *l) { ReleaseSemaphore(l->sem, 1, nullptr); }

void floor_local_time(int *h, int *m, int *s, int *ms)
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    *h = t.wHour;
    *m = t.wMinute;
    *s = t.wSecond;
    *ms = t.wMilliseconds;
}

/* Hop one: the simulator's SRW lock and condition variable; hop two: a
 * manual-reset event. With `calls`, the waiter also makes what the wait
 * IOCTL must around its event (boost, device semaphore with timer
 * requests, the register lock, a fresh event, two counter readings) and
 * the relay takes the register lock around its SetEvent. */
struct floor_relay {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE cond = CONDITION_VARIABLE_INIT;
    // Counts rounds, under lock. The relay compares it with the last value it saw, so a raise made
    // before it sleeps is still noticed.
    uint64_t raised = 0;
    bool stop = false;
    bool calls = false;
    HANDLE sem = nullptr, mutex = nullptr;
    HANDLE event = nullptr; // the waiter's current event, under lock
    // ready is 1 while an event is published for the coming round; done counts finished rounds,
    // and its change tells floor_relay_round that back is valid.
    volatile LONG ready = 0, done = 0;
    volatile LONG quit = 0;
    int64_t back = 0;
    HANDLE relay = nullptr, waiter = nullptr;
};

static DWORD WINAPI relay_main(void *arg)
{
    floor_relay *r = static_cast<floor_relay *>(arg);
    uint64_t seen = 0;
    AcquireSRWLockExclusive(&r->lock);
    for (;;) {
        while (!r->stop && r->raised == seen)
            SleepConditionVariableSRW(&r->cond, &r->lock, INFINITE, 0);
        if (r->stop)
            break;
        seen = r->raised;
        HANDLE e = r->event;
        // Released before the mutex is taken: waiter_main nests the two with the mutex outside, so
        // taking it here with the lock held could deadlock.
        ReleaseSRWLockExclusive(&r->lock);
        if (r->calls)
            WaitForSingleObject(r->mutex, INFINITE);
        SetEvent(e);
        if (r->calls)
            ReleaseMutex(r->mutex);
        AcquireSRWLockExclusive(&r->lock);
    }
    ReleaseSRWLockExclusive(&r->lock);
    return 0;
}

static DWORD WINAPI waiter_main(void *arg)
{
    floor_relay *r = static_cast<floor_relay *>(arg);
    // Auto-reset, so the wait consumes the signal and the same event blocks again next round. With
    // calls, each round creates its own manual-reset event instead.
    HANDLE reused = r->calls ? nullptr : CreateEventA(nullptr, FALSE, FALSE, nullptr);
    while (!r->quit) {
        boost b;
        LARGE_INTEGER stamp;
        HANDLE e = reused;
        if (r->calls) {
            b.raise();
            sem_take(r->sem);
            QueryPerformanceCounter(&stamp);
            e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            WaitForSingleObject(r->mutex, INFINITE);
        }
        AcquireSRWLockExclusive(&r->lock);
        r->event = e;
        ReleaseSRWLockExclusive(&r->lock);
        if (r->calls) {
            ReleaseMutex(r->mutex);
            ReleaseSemaphore(r->sem, 1, nullptr);
        }
        // Announced only once the event is published. A SetEvent that comes before the wait below
        // isn't lost, as the event stays signalled.
        InterlockedExchange(&r->ready, 1);
        WaitForSingleObject(e, INFINITE);
        if (r->calls) {
            sem_take(r->sem);
            // The relay holds this mutex across SetEvent, so passing through it waits until that
            // call has returned and the handle can be closed.
            WaitForSingleObject(r->mutex, INFINITE);
            ReleaseMutex(r->mutex);
            CloseHandle(e);
            QueryPerformanceCounter(&stamp);
            ReleaseSemaphore(r->sem, 1, nullptr);
            b.restore();
        }
        r->back = floor_now_ns();
        // Cleared before done goes up: otherwise the next round could see the old ready and raise
        // while the previous event is still in place.
        InterlockedExchange(&r->ready, 0);
        InterlockedIncrement(&r->done);
    }
    if (reused)
        CloseHandle(reused);
    return 0;
}

floor_relay *floor_relay_create(bool calls)
{
    floor_relay *r = new floor_relay;
    r->calls = calls;
    r->sem = CreateSemaphoreA(nullptr, 1, 1, nullptr);
    r->mutex = CreateMutexA(nullptr, FALSE, nullptr);
    r->relay = CreateThread(nullptr, 0, relay_main, r, 0, nullptr);
    r->waiter = CreateThread(nullptr, 0, waiter_main, r, 0, nullptr);
    return r;
}

// Runs one round and returns the waiter's wake time; subtract *raised for the latency. Rounds must
// not overlap, since one change of done ends the spin.
int64_t floor_relay_round(floor_relay *r, int64_t *raised)
{
    while (!InterlockedCompareExchange(&r->ready, 0, 0))
        Sleep(0);
    // ready is set just before the waiter blocks, so another 200 us give it time to reach the wait
    // before the clock starts.
    int64_t settle = floor_now_ns() + 200000;
    while (floor_now_ns() < settle)
        Sleep(0);
    LONG before = InterlockedCompareExchange(&r->done, 0, 0);
    *raised = floor_now_ns();
    AcquireSRWLockExclusive(&r->lock);
    r->raised++;
    ReleaseSRWLockExclusive(&r->lock);
    WakeAllConditionVariable(&r->cond);
    while (InterlockedCompareExchange(&r->done, 0, 0) == before)
        Sleep(0);
    return r->back;
}

void floor_relay_destroy(floor_relay *r)
{
    // The waiter is blocked on its event: one more round lets it see quit.
    InterlockedExchange(&r->quit, 1);
    int64_t raised;
    floor_relay_round(r, &raised);
    WaitForSingleObject(r->waiter, INFINITE);
    AcquireSRWLockExclusive(&r->lock);
    // Set under the lock, so the relay can't test the flag and then sleep past the wake.
    r->stop = true;
    ReleaseSRWLockExclusive(&r->lock);
    WakeAllConditionVariable(&r->cond);
    WaitForSingleObject(r->relay, INFINITE);
    CloseHandle(r->relay);
    CloseHandle(r->waiter);
    CloseHandle(r->sem);
    CloseHandle(r->mutex);
    delete r;
}

/* The library reads its variables through the Win32 call. */
void floor_setenv(const char *name, const char *value) { SetEnvironmentVariableA(name, value); }

namespace {

/* Objects of the kinds the wake's calls take, in the state they find them:
 * a free semaphore and mutex, a set event. */
struct wake_objects {
    HANDLE sem = CreateSemaphoreA(nullptr, 1, 1, nullptr);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
};

wake_objects &objects()
{
    static wake_objects o;
    return o;
}

struct wake_call {
    const char *name;
    int count; /* per wake: the waiter's, then the interrupt thread's */
    void (*make)();
};

/* The waiter: the boost (GetThreadPriority, SetThreadPriority and back),
 * the device semaphore twice, the register lock twice, a fresh event and
 * its close, its wait ended, three timer requests and two counter
 * readings; the interrupt thread: the register lock around the decode and
 * the event's set. */
const wake_call wake_calls[] = {
    {"device semaphore taken and given", 2,
     [] {
         WaitForSingleObject(objects().sem, INFINITE);
         ReleaseSemaphore(objects().sem, 1, nullptr);
     }},
    {"register lock taken and released", 3,
     [] {
         WaitForSingleObject(objects().mutex, INFINITE);
         ReleaseMutex(objects().mutex);
     }},
    {"CreateEventA and CloseHandle", 1,
     [] { CloseHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr)); }},
    {"WaitForSingleObject on a set event", 1,
     [] { WaitForSingleObject(objects().event, INFINITE); }},
    {"SetEvent", 1, [] { SetEvent(objects().event); }},
    {"GetThreadPriority", 1, [] { GetThreadPriority(GetCurrentThread()); }},
    {"SetThreadPriority", 2,
     [] { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL); }},
    {"timeBeginPeriod and timeEndPeriod", 3,
     [] {
         timeBeginPeriod(1);
         timeEndPeriod(1);
     }},
    {"QueryPerformanceCounter", 2,
     [] {
         LARGE_INTEGER c;
         QueryPerformanceCounter(&c);
     }},
};

} // namespace

int floor_wake_call_kinds() { return (int)(sizeof wake_calls / sizeof wake_calls[0]); }
const char *floor_wake_call_name(int kind) { return wake_calls[kind].name; }
int floor_wake_call_count(int kind) { return wake_calls[kind].count; }

void floor_wake_call_make(int kind, int n)
{
    for (int i = 0; i < n; i++)
        wake_calls[kind].make();
}
