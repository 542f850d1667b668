#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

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

// A semaphore or an event: a count or a signalled flag under a mutex.
struct sys_waitable {
    sys_object head;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int32_t count; // the event's: 1 while signalled
    int32_t maximum;
};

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

static sys_waitable *waitable_create(sys_kind kind, int32_t count, int32_t maximum)
{
    sys_waitable *w = static_cast<sys_waitable *>(calloc(1, sizeof *w));
    if (!w) {
        fail(SYS_ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    int rc = sys_cond_init(&w->cond);
    if (rc == 0 && (rc = pthread_mutex_init(&w->mutex, nullptr)) != 0)
        pthread_cond_destroy(&w->cond);
    if (rc != 0) {
        free(w);
        fail(SYS_ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    w->head.kind = kind;
    w->count = count;
    w->maximum = maximum;
    return w;
}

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
    pthread_mutex_lock(&w->mutex);
    int posted = kind == SYS_KIND_EVENT || w->count < w->maximum;
    // Signalled under the mutex: a woken waiter may close the object as soon
    // as it gets the mutex back.
    if (kind == SYS_KIND_EVENT) {
        w->count = 1;
        pthread_cond_broadcast(&w->cond);
    } else if (posted) {
        w->count += 1;
        pthread_cond_signal(&w->cond);
    }
    pthread_mutex_unlock(&w->mutex);
    return posted ? 1 : fail(SYS_ERROR_TOO_MANY_POSTS);
}

int os_sys_sem_release(os_handle_t sem) { return waitable_raise(sem, SYS_KIND_SEM); }
int os_sys_event_set(os_handle_t event) { return waitable_raise(event, SYS_KIND_EVENT); }

static uint32_t waitable_wait(sys_waitable *w, uint32_t ms)
{
    struct timespec deadline = sys_deadline(ms == OS_INFINITE ? 0 : ms);
    uint32_t result = OS_WAIT_OBJECT_0;
    pthread_mutex_lock(&w->mutex);
    while (w->count == 0) {
        if (ms == 0) {
            result = OS_WAIT_TIMEOUT;
            break;
        }
        int rc = ms == OS_INFINITE ? pthread_cond_wait(&w->cond, &w->mutex)
                                   : pthread_cond_timedwait(&w->cond, &w->mutex, &deadline);
        if (rc == ETIMEDOUT && w->count == 0) {
            result = OS_WAIT_TIMEOUT;
            break;
        }
    }
    // Only a semaphore is consumed; an event stays signalled (manual reset).
    if (result == OS_WAIT_OBJECT_0 && w->head.kind == SYS_KIND_SEM)
        w->count -= 1;
    pthread_mutex_unlock(&w->mutex);
    return result;
}

os_handle_t os_sys_mutex_create(void)
{
    sys_mutex *m = static_cast<sys_mutex *>(calloc(1, sizeof *m));
    if (!m) {
        fail(SYS_ERROR_NOT_ENOUGH_MEMORY);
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
        fail(SYS_ERROR_NOT_ENOUGH_MEMORY);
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
    if (__atomic_sub_fetch(&m->depth, 1, __ATOMIC_RELAXED) == 0)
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
            __atomic_add_fetch(&m->depth, 1, __ATOMIC_RELAXED);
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
    last_error = rc == EAGAIN ? SYS_ERROR_NOT_ENOUGH_MEMORY : SYS_ERROR_GEN_FAILURE;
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
    case SYS_KIND_EVENT: {
        sys_waitable *w = reinterpret_cast<sys_waitable *>(o);
        pthread_cond_destroy(&w->cond);
        pthread_mutex_destroy(&w->mutex);
        break;
    }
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
