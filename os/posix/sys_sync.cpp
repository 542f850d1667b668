#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "os/os_sys.h"
#include "os/posix/sys_object.h"

// Per thread, like GetLastError; holds Windows error codes only.
static thread_local uint32_t last_error;

uint32_t os_sys_last_error(void) { return last_error; }
void os_sys_set_last_error(uint32_t code) { last_error = code; }

static uint32_t fail(uint32_t code)
{
    last_error = code;
    return 0;
}

struct timespec sys_deadline(uint32_t ms)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

int sys_deadline_passed(const struct timespec *deadline)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline->tv_sec ||
           (now.tv_sec == deadline->tv_sec && now.tv_nsec >= deadline->tv_nsec);
}

int sys_cond_init(pthread_cond_t *cond)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Time-outs run on the monotonic clock, as Windows waits do.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
    return rc;
}

// A semaphore or an event: one word, a count or a signalled flag, that
// waiters sleep on with futex calls. `sleepers` lets a release skip the wake
// call when nobody sleeps.
struct sys_waitable {
    sys_object head;
    std::atomic<int32_t> count; // the event's: 1 while signalled
    std::atomic<int32_t> sleepers;
    int32_t maximum;
    sys_waitable *next_free;
};

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "a futex word is 32 bits");

struct sys_mutex {
    sys_object head;
    pthread_mutex_t mutex;
    // Kept beside the mutex so that a release by a thread that does not own
    // it fails before it reaches pthread, which the sanitizers would flag.
    uint64_t owner; // a thread token; 0 when free
    uint32_t depth; // the owner's; atomic, since a dead owner cannot hand it over
};

// Never reused, unlike thread ids, so a dead owner's token matches no one.
static uint64_t thread_token(void)
{
    static uint64_t next_token;
    static thread_local uint64_t token;
    if (!token)
        token = __atomic_add_fetch(&next_token, 1, __ATOMIC_RELAXED);
    return token;
}

/* Closed objects are kept for the next create instead of freed: a wait
 * makes one event each time, and no call may allocate once warm. Kept
 * memory also means a late wake on a closed object touches only a spare. */
static pthread_mutex_t spare_lock = PTHREAD_MUTEX_INITIALIZER;
static sys_waitable *spares;

namespace {
// Frees the spares when the library is unloaded.
struct spare_keeper {
    ~spare_keeper()
    {
        pthread_mutex_lock(&spare_lock);
        while (spares) {
            sys_waitable *w = spares;
            spares = w->next_free;
            free(w);
        }
        pthread_mutex_unlock(&spare_lock);
    }
} spare_keeper_instance;
} // namespace

static sys_waitable *waitable_create(sys_kind kind, int32_t count, int32_t maximum)
{
    pthread_mutex_lock(&spare_lock);
    sys_waitable *w = spares;
    if (w)
        spares = w->next_free;
    pthread_mutex_unlock(&spare_lock);
    if (!w) {
        w = static_cast<sys_waitable *>(calloc(1, sizeof *w));
        if (!w) {
            fail(OS_ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        new (w) sys_waitable{};
    }
    w->head.kind = kind;
    w->maximum = maximum;
    w->next_free = nullptr;
    w->sleepers.store(0, std::memory_order_relaxed);
    w->count.store(count, std::memory_order_release);
    return w;
}

static void waitable_close(sys_waitable *w)
{
    w->head.kind = static_cast<sys_kind>(0); // later calls on the handle fail
    pthread_mutex_lock(&spare_lock);
    w->next_free = spares;
    spares = w;
    pthread_mutex_unlock(&spare_lock);
}

static int32_t *futex_word(sys_waitable *w) { return reinterpret_cast<int32_t *>(&w->count); }

os_handle_t os_sys_sem_create(int32_t initial, int32_t maximum)
{
    if (maximum <= 0 || initial < 0 || initial > maximum) {
        fail(SYS_ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return waitable_create(SYS_KIND_SEM, initial, maximum);
}

os_handle_t os_sys_event_create(void) { return waitable_create(SYS_KIND_EVENT, 0, 1); }

static int waitable_raise(os_handle_t handle, sys_kind kind)
{
    sys_waitable *w = static_cast<sys_waitable *>(handle);
    if (!w || w->head.kind != kind)
        return fail(SYS_ERROR_INVALID_HANDLE);
    if (kind == SYS_KIND_EVENT) {
        w->count.store(1, std::memory_order_seq_cst);
    } else {
        int32_t c = w->count.load(std::memory_order_relaxed);
        do {
            if (c >= w->maximum)
                return fail(SYS_ERROR_TOO_MANY_POSTS);
        } while (!w->count.compare_exchange_weak(c, c + 1, std::memory_order_seq_cst,
                                                 std::memory_order_relaxed));
    }
    // Seen after the count changed; a sleeper counts itself in before it
    // checks the word, so one of the two sees the other.
    if (w->sleepers.load(std::memory_order_seq_cst) > 0)
        syscall(SYS_futex, futex_word(w), FUTEX_WAKE_PRIVATE,
                kind == SYS_KIND_EVENT ? INT32_MAX : 1, nullptr, nullptr, 0);
    return 1;
}

int os_sys_sem_release(os_handle_t sem) { return waitable_raise(sem, SYS_KIND_SEM); }
int os_sys_event_set(os_handle_t event) { return waitable_raise(event, SYS_KIND_EVENT); }

/* Takes a count (semaphore) or sees the flag (event, which stays set). */
static bool waitable_try(sys_waitable *w)
{
    int32_t c = w->count.load(std::memory_order_acquire);
    if (w->head.kind == SYS_KIND_EVENT)
        return c != 0;
    while (c > 0) {
        if (w->count.compare_exchange_weak(c, c - 1, std::memory_order_acquire,
                                           std::memory_order_relaxed))
            return true;
    }
    return false;
}

static uint32_t waitable_wait(sys_waitable *w, uint32_t ms)
{
    if (waitable_try(w))
        return OS_WAIT_OBJECT_0;
    if (ms == 0)
        return OS_WAIT_TIMEOUT;
    // Only a timed wait reads the clock.
    struct timespec deadline = {0, 0};
    if (ms != OS_INFINITE)
        deadline = sys_deadline(ms);
    for (;;) {
        struct timespec left;
        struct timespec *limit = nullptr;
        if (ms != OS_INFINITE) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            left.tv_sec = deadline.tv_sec - now.tv_sec;
            left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
            if (left.tv_nsec < 0) {
                left.tv_sec -= 1;
                left.tv_nsec += 1000000000L;
            }
            if (left.tv_sec < 0)
                return waitable_try(w) ? OS_WAIT_OBJECT_0 : OS_WAIT_TIMEOUT;
            limit = &left;
        }
        w->sleepers.fetch_add(1, std::memory_order_seq_cst);
        syscall(SYS_futex, futex_word(w), FUTEX_WAIT_PRIVATE, 0, limit, nullptr, 0);
        w->sleepers.fetch_sub(1, std::memory_order_relaxed);
        if (waitable_try(w))
            return OS_WAIT_OBJECT_0;
    }
}

os_handle_t os_sys_mutex_create(void)
{
    sys_mutex *m = static_cast<sys_mutex *>(calloc(1, sizeof *m));
    if (!m) {
        fail(OS_ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Owned and recursive like a Windows mutex; robust, so that a lock held
    // by a thread that ended is reported as abandoned.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    int rc = pthread_mutex_init(&m->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        free(m);
        fail(OS_ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    m->head.kind = SYS_KIND_MUTEX;
    return m;
}

int os_sys_mutex_release(os_handle_t mutex)
{
    sys_mutex *m = static_cast<sys_mutex *>(mutex);
    if (!m || m->head.kind != SYS_KIND_MUTEX)
        return fail(SYS_ERROR_INVALID_HANDLE);
    if (__atomic_load_n(&m->owner, __ATOMIC_RELAXED) != thread_token())
        return fail(SYS_ERROR_NOT_OWNER);
    // Only the holder changes the depth: a load and a store, no bus lock.
    uint32_t depth = __atomic_load_n(&m->depth, __ATOMIC_RELAXED) - 1;
    __atomic_store_n(&m->depth, depth, __ATOMIC_RELAXED);
    if (depth == 0)
        __atomic_store_n(&m->owner, 0, __ATOMIC_RELAXED);
    if (pthread_mutex_unlock(&m->mutex) != 0)
        return fail(SYS_ERROR_GEN_FAILURE);
    return 1;
}

static uint32_t mutex_wait(sys_mutex *m, uint32_t ms)
{
    int rc;
    if (ms == OS_INFINITE) {
        rc = pthread_mutex_lock(&m->mutex);
    } else {
        // Polled: the timed lock counts on the wall clock, and the sanitizers
        // do not see the monotonic one.
        struct timespec deadline = sys_deadline(ms);
        while ((rc = pthread_mutex_trylock(&m->mutex)) == EBUSY) {
            if (ms == 0 || sys_deadline_passed(&deadline))
                return OS_WAIT_TIMEOUT;
            struct timespec pause = {0, 500000L};
            nanosleep(&pause, nullptr);
        }
    }
    uint64_t self = thread_token();
    if (rc == 0) {
        if (__atomic_load_n(&m->owner, __ATOMIC_RELAXED) == self) {
            __atomic_store_n(&m->depth, __atomic_load_n(&m->depth, __ATOMIC_RELAXED) + 1,
                             __ATOMIC_RELAXED);
        } else {
            __atomic_store_n(&m->depth, 1, __ATOMIC_RELAXED);
            __atomic_store_n(&m->owner, self, __ATOMIC_RELAXED);
        }
        return OS_WAIT_OBJECT_0;
    }
    if (rc == EOWNERDEAD) {
        // Held once now, whatever depth its dead owner had.
        pthread_mutex_consistent(&m->mutex);
        __atomic_store_n(&m->depth, 1, __ATOMIC_RELAXED);
        __atomic_store_n(&m->owner, self, __ATOMIC_RELAXED);
        return OS_WAIT_ABANDONED;
    }
    last_error =
        rc == EAGAIN ? (uint32_t)OS_ERROR_NOT_ENOUGH_MEMORY : (uint32_t)SYS_ERROR_GEN_FAILURE;
    return OS_WAIT_FAILED;
}

uint32_t os_sys_wait(os_handle_t object, uint32_t ms)
{
    sys_object *o = static_cast<sys_object *>(object);
    if (!o || o == SYS_CURRENT_PROCESS || o == SYS_CURRENT_THREAD) {
        last_error = SYS_ERROR_INVALID_HANDLE;
        return OS_WAIT_FAILED;
    }
    switch (o->kind) {
    case SYS_KIND_SEM:
    case SYS_KIND_EVENT:
        return waitable_wait(reinterpret_cast<sys_waitable *>(o), ms);
    case SYS_KIND_MUTEX:
        return mutex_wait(reinterpret_cast<sys_mutex *>(o), ms);
    case SYS_KIND_THREAD:
        return sys_thread_wait(o, ms);
    }
    last_error = SYS_ERROR_INVALID_HANDLE;
    return OS_WAIT_FAILED;
}

int os_sys_close(os_handle_t object)
{
    sys_object *o = static_cast<sys_object *>(object);
    if (o == SYS_CURRENT_PROCESS || o == SYS_CURRENT_THREAD)
        return 1;
    if (!o)
        return fail(SYS_ERROR_INVALID_HANDLE);
    switch (o->kind) {
    case SYS_KIND_SEM:
    case SYS_KIND_EVENT:
        waitable_close(reinterpret_cast<sys_waitable *>(o));
        return 1;
    case SYS_KIND_MUTEX:
        // Closed only while no thread holds it: a held robust mutex is still
        // on its holder's list.
        pthread_mutex_destroy(&reinterpret_cast<sys_mutex *>(o)->mutex);
        break;
    case SYS_KIND_THREAD:
        sys_thread_close(o);
        return 1;
    default:
        return fail(SYS_ERROR_INVALID_HANDLE);
    }
    free(o);
    return 1;
}
