/*
 * Creates and destroys semaphores and reports failed waits; locking and unlocking themselves are
 * inline in the header. A created semaphore carries its own address as tag, and lock and unlock
 * act only while that matches, so a failed create leaves an object on which both do nothing.
 */
#include "os/os_sem.h"

#include <stdio.h>

#include "brizel_qor.h"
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
        return BRIZEL_E_FAULT;
    }
    return sem_create(sem, 1, 1, "Semaphore creation failure.");
}

int32_t os_sem_create_qty(os_sem_t *sem, int32_t maximum, int32_t initial)
{
    if (!sem) {
        os_printf("Semaphore qty creation failure.\n");
        return BRIZEL_E_FAULT;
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

// The inline lock comes here for every result but OS_WAIT_OBJECT_0 and returns this status as its
// own. OS_WAIT_FAILED, 0xFFFFFFFF, wraps to 999 when os_status_from_win adds its 1000, and so
// comes back as -999.
int32_t os_sem_lock_failed(uint32_t result)
{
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
