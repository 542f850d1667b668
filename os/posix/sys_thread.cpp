#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

#include "os/os_sys.h"
#include "os/posix/sys_object.h"

/* Priorities and the priority class are recorded, not applied: Linux has no
 * unprivileged equivalent, and renicing a shared machine is not wanted. Set
 * succeeds for the values Windows accepts and Get returns what Set stored. */

struct sys_thread {
    sys_object head;
    int32_t refs;     // the creator's handle and the running thread
    int32_t priority; // set by the creator while the thread reads it
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int32_t ended;
    os_sys_thread_fn fn;
    void *arg;
    pthread_t id;
};

// How long closing a handle waits for its thread to finish ending.
enum { CLOSE_WAIT_MS = 5000 };

static thread_local sys_thread *self;        // threads started here
static thread_local int32_t foreign_priority; // any other thread
static uint32_t priority_class = OS_NORMAL_PRIORITY_CLASS;

static int fail(uint32_t code)
{
    os_sys_set_last_error(code);
    return 0;
}

static void thread_release(sys_thread *t)
{
    if (__atomic_sub_fetch(&t->refs, 1, __ATOMIC_ACQ_REL) != 0)
        return;
    pthread_cond_destroy(&t->cond);
    pthread_mutex_destroy(&t->mutex);
    free(t);
}

static void thread_finish(void)
{
    sys_thread *t = self;
    if (!t)
        return;
    self = nullptr;
    pthread_mutex_lock(&t->mutex);
    t->ended = 1;
    pthread_cond_broadcast(&t->cond);
    pthread_mutex_unlock(&t->mutex);
    thread_release(t);
}

static void *thread_main(void *arg)
{
    self = static_cast<sys_thread *>(arg);
    self->fn(self->arg);
    thread_finish();
    return nullptr;
}

os_handle_t os_sys_thread_start(os_sys_thread_fn fn, void *arg, int *err)
{
    sys_thread *t = static_cast<sys_thread *>(calloc(1, sizeof *t));
    if (!t) {
        *err = ENOMEM;
        return nullptr;
    }
    int rc = pthread_mutex_init(&t->mutex, nullptr);
    if (rc == 0 && (rc = sys_cond_init(&t->cond)) != 0)
        pthread_mutex_destroy(&t->mutex);
    if (rc != 0) {
        free(t);
        *err = rc;
        return nullptr;
    }
    t->head.kind = SYS_KIND_THREAD;
    t->refs = 2;
    t->fn = fn;
    t->arg = arg;
    rc = pthread_create(&t->id, nullptr, thread_main, t);
    if (rc != 0) {
        t->refs = 1;
        thread_release(t);
        *err = rc; // EAGAIN, EINVAL, EPERM: the Windows runtime's numbers too
        return nullptr;
    }
    return t;
}

void os_sys_thread_exit(unsigned code)
{
    // The thread ends by returning from its start routine instead: the first
    // pthread_exit of a process loads the unwinder, which needs the dynamic
    // loader's lock, and an unload that joins this thread holds that lock.
    (void)code; // nobody reads a thread's exit code
}

int os_sys_thread_terminate(os_handle_t thread)
{
    (void)thread;
    return fail(SYS_ERROR_NOT_SUPPORTED);
}

uint32_t sys_thread_wait(sys_object *thread, uint32_t ms)
{
    sys_thread *t = reinterpret_cast<sys_thread *>(thread);
    struct timespec deadline = {0, 0};
    if (ms != OS_INFINITE && ms != 0) // only a timed wait reads the clock
        deadline = sys_deadline(ms);
    uint32_t result = OS_WAIT_OBJECT_0;
    pthread_mutex_lock(&t->mutex);
    while (!t->ended) {
        if (ms == 0) {
            result = OS_WAIT_TIMEOUT;
            break;
        }
        int rc = ms == OS_INFINITE ? pthread_cond_wait(&t->cond, &t->mutex)
                                   : pthread_cond_timedwait(&t->cond, &t->mutex, &deadline);
        if (rc == ETIMEDOUT && !t->ended) {
            result = OS_WAIT_TIMEOUT;
            break;
        }
    }
    pthread_mutex_unlock(&t->mutex);
    return result;
}

/* A thread still runs library code for a moment after its owner saw it end
 * (its boost restore, its unwinding), and the library may be unloaded right
 * after the close: so a close waits, boundedly, for a thread that is ending
 * and joins it. One that does not end within the bound is left detached. */
void sys_thread_close(sys_object *thread)
{
    sys_thread *t = reinterpret_cast<sys_thread *>(thread);
    bool ending = !pthread_equal(t->id, pthread_self()) &&
                  sys_thread_wait(thread, CLOSE_WAIT_MS) == OS_WAIT_OBJECT_0;
    if (ending)
        pthread_join(t->id, nullptr);
    else
        pthread_detach(t->id);
    thread_release(t);
}

os_handle_t os_sys_current_thread(void) { return SYS_CURRENT_THREAD; }
os_handle_t os_sys_current_process(void) { return SYS_CURRENT_PROCESS; }

static int32_t *thread_priority(os_handle_t thread)
{
    if (thread == SYS_CURRENT_THREAD)
        return self ? &self->priority : &foreign_priority;
    sys_thread *t = static_cast<sys_thread *>(thread);
    if (!t || t == SYS_CURRENT_PROCESS || t->head.kind != SYS_KIND_THREAD)
        return nullptr;
    return &t->priority;
}

int32_t os_sys_thread_get_priority(os_handle_t thread)
{
    int32_t *priority = thread_priority(thread);
    if (!priority) {
        fail(SYS_ERROR_INVALID_HANDLE);
        return OS_THREAD_PRIORITY_ERROR_RETURN;
    }
    return __atomic_load_n(priority, __ATOMIC_RELAXED);
}

int os_sys_thread_set_priority(os_handle_t thread, int32_t priority)
{
    int32_t *slot = thread_priority(thread);
    if (!slot)
        return fail(SYS_ERROR_INVALID_HANDLE);
    bool valid =
        (priority >= OS_THREAD_PRIORITY_LOWEST && priority <= OS_THREAD_PRIORITY_HIGHEST) ||
        priority == OS_THREAD_PRIORITY_IDLE || priority == OS_THREAD_PRIORITY_TIME_CRITICAL;
    if (!valid)
        return fail(SYS_ERROR_INVALID_PARAMETER);
    __atomic_store_n(slot, priority, __ATOMIC_RELAXED);
    return 1;
}

uint32_t os_sys_priority_class_get(os_handle_t process)
{
    if (process != SYS_CURRENT_PROCESS)
        return static_cast<uint32_t>(fail(SYS_ERROR_INVALID_HANDLE));
    return __atomic_load_n(&priority_class, __ATOMIC_RELAXED);
}

int os_sys_priority_class_set(os_handle_t process, uint32_t cls)
{
    if (process != SYS_CURRENT_PROCESS)
        return fail(SYS_ERROR_INVALID_HANDLE);
    switch (cls) {
    case OS_IDLE_PRIORITY_CLASS:
    case OS_BELOW_NORMAL_PRIORITY_CLASS:
    case OS_NORMAL_PRIORITY_CLASS:
    case OS_ABOVE_NORMAL_PRIORITY_CLASS:
    case OS_HIGH_PRIORITY_CLASS:
    case OS_REALTIME_PRIORITY_CLASS:
        __atomic_store_n(&priority_class, cls, __ATOMIC_RELAXED);
        return 1;
    }
    return fail(SYS_ERROR_INVALID_PARAMETER);
}

/* Linux timers need no resolution request: both calls only answer as the
 * Windows ones do, for any period but 0. */
uint32_t os_sys_time_begin_period(uint32_t ms)
{
    return ms == 0 ? OS_TIMERR_NOCANDO : OS_TIMERR_NOERROR;
}

uint32_t os_sys_time_end_period(uint32_t ms)
{
    return ms == 0 ? OS_TIMERR_NOCANDO : OS_TIMERR_NOERROR;
}
