/*
 * Maps semaphores, mutexes, events, waits and the last error straight onto kernel calls; handles
 * are the system's own, and BOOL results are reduced to 0 or 1.
 */
#include <windows.h>

#include "os/os_sys.h"

static_assert(OS_ERROR_NOT_ENOUGH_MEMORY == ERROR_NOT_ENOUGH_MEMORY &&
                  OS_ERROR_TIMEOUT == ERROR_TIMEOUT,
              "last-error codes as the system numbers them");

os_handle_t os_sys_sem_create(int32_t initial, int32_t maximum)
{
    return CreateSemaphoreA(nullptr, initial, maximum, nullptr);
}

int os_sys_sem_release(os_handle_t sem) { return ReleaseSemaphore(sem, 1, nullptr) != 0; }

// FALSE leaves the new mutex unowned, so its creator must wait on it too.
os_handle_t os_sys_mutex_create(void) { return CreateMutexA(nullptr, FALSE, nullptr); }

int os_sys_mutex_release(os_handle_t mutex) { return ReleaseMutex(mutex) != 0; }

// Manual reset, initially unsignalled: once set it stays set, and a wait does not consume it.
os_handle_t os_sys_event_create(void) { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

int os_sys_event_set(os_handle_t event) { return SetEvent(event) != 0; }

uint32_t os_sys_wait(os_handle_t object, uint32_t ms) { return WaitForSingleObject(object, ms); }

int os_sys_close(os_handle_t object) { return CloseHandle(object) != 0; }

uint32_t os_sys_last_error(void) { return GetLastError(); }

void os_sys_set_last_error(uint32_t code) { SetLastError(code); }
