/*
 * Creates and destroys the mutex behind the register lock and words the reports for its failed
 * waits and releases. The tag is set only once a handle exists, and the inline lock and unlock
 * skip an object without it, so after a failed create they do nothing.
 */
#include "os/os_sem.h"

#include "brizel_qor.h"
#include "os/os_error.h"
#include "os/os_fault.h"

int32_t os_spinlock_create(os_spinlock_t *lock)
{
    if (!lock)
        return BRIZEL_E_FAULT;
    *lock = os_spinlock_t{};
    os_handle_t handle = os_fault_hit(OS_FAULT_CREATE_MUTEX) ? nullptr : os_sys_mutex_create();
    if (!handle)
        return os_error_report_win("Mutex creation failure.", "CreateMutex", os_sys_last_error(),
                                   __LINE__, "..\\os_spinlock");
    lock->handle = handle;
    lock->tag = lock;
    return 0;
}

void os_spinlock_destroy(os_spinlock_t *lock)
{
    if (!lock)
        return;
    // A failed close is only reported: the object is cleared either way, and a second destroy
    // finds no tag.
    if (lock->tag == lock && !os_sys_close(lock->handle))
        os_error_report_win("Mutex destruction failure.", "CloseHandle", os_sys_last_error(),
                            __LINE__, "..\\os_spinlock");
    *lock = os_spinlock_t{};
}

void os_spinlock_wait_failed(uint32_t result)
{
    const char *message = result == OS_WAIT_TIMEOUT  ? "Unexpected mutex wait timeout."
                          : result == OS_WAIT_FAILED ? "Mutex wait failure."
                                                     : "Unexpected mutex wait return value.";
    // The code reported is the wait's own result, not the last error.
    os_error_report_win(message, "WaitForSingleObject", result, __LINE__, "..\\os_spinlock");
}

void os_spinlock_release_failed(void)
{
    os_error_report_win("Mutex unlock failure.", "ReleaseMutex", os_sys_last_error(), __LINE__,
                        "..\\os_spinlock");
}
