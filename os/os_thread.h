#ifndef BRIZEL_OS_THREAD_H
#define BRIZEL_OS_THREAD_H

#include <stdint.h>
#include "os/os_sys.h"

typedef int32_t (*os_thread_body_t)(void *arg);

typedef struct os_thread_t {
    void *tag; /* own address once the thread confirmed its start */
    os_handle_t handle;
} os_thread_t;

/* The scheduling boost record, filled by raise and read by restore. */
typedef struct os_thread_priority_t {
    uint32_t period_result;
    uint32_t period_release_result;
    os_handle_t thread;
    int32_t saved_thread_priority;
    int32_t priority_raised;
    int32_t priority_restored;
    os_handle_t process;
    uint32_t saved_priority_class;
    int32_t class_raised;
    int32_t class_restored;
} os_thread_priority_t;

int32_t os_thread_create(os_thread_t *thread, os_thread_body_t body, void *arg);
int32_t os_thread_destroy(os_thread_t *thread);
void os_thread_priority_raise(os_thread_priority_t *boost);
void os_thread_priority_restore(os_thread_priority_t *boost);

/* For the tests: forget which boost failures were already reported. */
void os_thread_boost_reports_reset(void);

#endif
