/* Semaphores (binary or counting) and the register lock, a recursive mutex
 * despite its name. A cleared object (never created, or destroyed) is inert:
 * locking, unlocking and destroying it do nothing. */
#ifndef BRIZEL_OS_SEM_H
#define BRIZEL_OS_SEM_H

#include <stdint.h>
#include "os/os_fault.h"
#include "os/os_sys.h"

typedef struct os_sem_t {
    void *tag; /* own address while live */
    os_handle_t handle;
} os_sem_t;

typedef struct os_spinlock_t {
    void *tag;
    os_handle_t handle;
} os_spinlock_t;

int32_t os_sem_create(os_sem_t *sem);
int32_t os_sem_create_qty(os_sem_t *sem, int32_t maximum, int32_t initial);
void os_sem_destroy(os_sem_t *sem);
/* Reports a failed wait on a semaphore; the status for it. */
int32_t os_sem_lock_failed(uint32_t result);

int32_t os_spinlock_create(os_spinlock_t *lock);
void os_spinlock_destroy(os_spinlock_t *lock);
/* Report a failed wait on or release of the register lock. */
void os_spinlock_wait_failed(uint32_t result);
void os_spinlock_release_failed(void);

/* Every IOCTL takes the device semaphore and the register lock: these four
 * are inline, their failure reports apart. */
static inline int32_t os_sem_lock(os_sem_t *sem)
{
    if (!sem || sem->tag != sem)
        return 0;
    // The timer request's result is never examined, so it takes no injected
    // failure: one would only unbalance the begin/end pairs.
    os_sys_time_begin_period(1);
    uint32_t result = os_fault_hit(OS_FAULT_SEM_WAIT) ? OS_WAIT_FAILED
                                                      : os_sys_wait(sem->handle, OS_INFINITE);
    os_sys_time_end_period(1);
    return result == OS_WAIT_OBJECT_0 ? 0 : os_sem_lock_failed(result);
}

static inline void os_sem_unlock(os_sem_t *sem)
{
    // Unexamined: a release beyond the maximum fails, which keeps a binary
    // semaphore binary.
    if (sem && sem->tag == sem)
        os_sys_sem_release(sem->handle);
}

static inline void os_spinlock_lock(os_spinlock_t *lock)
{
    if (!lock || lock->tag != lock)
        return;
    uint32_t result = os_sys_wait(lock->handle, OS_INFINITE);
    // An abandoned mutex is owned now; the caller carries on in every case.
    if (result != OS_WAIT_OBJECT_0)
        os_spinlock_wait_failed(result);
}

static inline void os_spinlock_unlock(os_spinlock_t *lock)
{
    if (!lock || lock->tag != lock)
        return;
    if (!os_sys_mutex_release(lock->handle))
        os_spinlock_release_failed();
}

#endif
