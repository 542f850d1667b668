/* Manual-reset events and worker threads with a confirmed start. */
#ifndef BRIZEL_OS_EVENT_H
#define BRIZEL_OS_EVENT_H

#include <stdint.h>
#include "os/os_sys.h"

typedef struct os_event_t {
    os_handle_t handle; /* null: absent, waits and resumes return at once */
} os_event_t;

void os_event_create(os_event_t *event);
void os_event_destroy(os_event_t *event);
void os_event_resume(os_event_t *event);
/* ticks 0 waits without limit. */
void os_event_wait(os_event_t *event, int64_t ticks);

#endif
