/*
 * Wraps a kernel event in a record that may be empty: a null pointer is tolerated throughout, and
 * resume and wait also return on a null handle. Failures to create, set or wait are reported
 * through os_error_report_win but not returned, so the caller goes on regardless. A fault point
 * that hits replaces its kernel call.
 */
#include "os/os_event.h"

#include <stdio.h>

#include "os/os_error.h"
#include "os/os_fault.h"
#include "os/os_time.h"

void os_event_create(os_event_t *event)
{
    if (!event)
        return;
    *event = os_event_t{};
    event->handle = os_fault_hit(OS_FAULT_CREATE_EVENT) ? nullptr : os_sys_event_create();
    if (!event->handle)
        os_error_report_win("Event creation failure.", "CreateEvent", os_sys_last_error(),
                            __LINE__, "..\\os_event");
}

void os_event_destroy(os_event_t *event)
{
    if (!event)
        return;
    if (event->handle)
        os_sys_close(event->handle);
    *event = os_event_t{};
}

void os_event_resume(os_event_t *event)
{
    if (!event || !event->handle)
        return;
    if (os_fault_hit(OS_FAULT_SET_EVENT) || !os_sys_event_set(event->handle))
        os_error_report_win("Event resume error.", "SetEvent", os_sys_last_error(), __LINE__,
                            "..\\os_event");
}

void os_event_wait(os_event_t *event, int64_t ticks)
{
    if (!event || !event->handle)
        return;
    uint32_t ms = ticks == 0 ? OS_INFINITE : static_cast<uint32_t>(os_time_ticks_to_ms(ticks));
    uint32_t result = os_fault_hit(OS_FAULT_EVENT_WAIT) ? OS_WAIT_FAILED
                                                        : os_sys_wait(event->handle, ms);
    // A timeout is a normal end too. The caller gets no result, so it must check its own condition
    // to tell it from a signal.
    if (result == OS_WAIT_OBJECT_0 || result == OS_WAIT_TIMEOUT)
        return;
    // Read before snprintf, which may change the last error.
    uint32_t code = os_sys_last_error();
    char message[80];
    snprintf(message, sizeof message, "Event wait error.  Expected 0x%lX. Received 0x%lX.", 0ul,
             static_cast<unsigned long>(result));
    os_error_report_win(message, "WaitForSingleObject", code, __LINE__, "..\\os_event");
}
