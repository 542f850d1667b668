#include "os/os_sem.h"

#include <stdio.h>

#include "os/os_error.h"
#include "os/os_fault.h"
#include "os/os_log.h"

static int32_t sem_create(os_sem_t *sem, int32_t maximum, int32_t initial, const char *failure)
{
    *sem = os_sem_t{};
    os_handle_t handle = os_fault_hit(OS_FAULT_CREATE_SEMAPHORE)
                             ? nullptr
                             : os_sys_sem_create(initial, maximum);
    if (!handle)
        return os_error_report_win(failure, "CreateSemaphore", os_sys_last_error(), __LINE__,
                                   "..\\os_sem");
    sem->handle = handle;
    sem->tag = sem;
    return 0;
}

int32_t os_sem_create(os_sem_t *sem)
{
    if (!sem) {
        os_printf("Semaphore creation failure.\n");
        return -14;
    }
    return sem_create(sem, 1, 1, "Semaphore creation failure.");
}

int32_t os_sem_create_qty(os_sem_t *sem, int32_t maximum, int32_t initial)
{
    if (!sem) {
        os_printf("Semaphore qty creation failure.\n");
        return -14;
    }
    return sem_create(sem, maximum, initial, "Semaphore qty creation failure.");
}

void os_sem_destroy(os_sem_t *sem)
{
    if (!sem)
        return;
    if (sem->handle)
        os_sys_close(sem->handle);
    *sem = os_sem_t{};
}

int32_t os_sem_lock(os_sem_t *sem)
{
    if (!sem || sem->tag != sem)
        return 0;
    // The timer request's result is never examined, so it takes no injected
    // failure: one would only unbalance the begin/end pairs.
    os_sys_time_begin_period(1);
    uint32_t result = os_fault_hit(OS_FAULT_SEM_WAIT) ? OS_WAIT_FAILED
                                                      : os_sys_wait(sem->handle, OS_INFINITE);
    os_sys_time_end_period(1);
    if (result == OS_WAIT_OBJECT_0)
        return 0;
    // Straight to the console: os_printf itself locks a semaphore.
    printf("\n========================================\n"
           "Semaphore lock failure.\n"
           "Function: WaitForSingleObject()\n"
           "Error Code: 0x%lX\n"
           "========================================\n",
           static_cast<unsigned long>(result));
    fflush(stdout);
    return os_status_from_win(result);
}

void os_sem_unlock(os_sem_t *sem)
{
    // Unexamined: a release beyond the maximum fails, which keeps a binary
    // semaphore binary.
    if (sem && sem->tag == sem)
        os_sys_sem_release(sem->handle);
}
