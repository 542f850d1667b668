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
    uint32_t stripe; /* the thread's, for a guest's count in and out */
} os_thread_priority_t;

int32_t os_thread_create(os_thread_t *thread, os_thread_body_t body, void *arg);
int32_t os_thread_destroy(os_thread_t *thread);
/* Waits up to ms for a thread that signalled its end to be gone, so that no
 * library code runs on it when the library is unmapped. Under the Windows
 * loader lock a thread cannot end: the wait then only lets it reach the
 * system's thread exit, past the library's code. */
void os_thread_wait_end(os_thread_t *thread, uint32_t ms);
void os_thread_priority_raise(os_thread_priority_t *boost);
void os_thread_priority_restore(os_thread_priority_t *boost);

/* For the tests: forget which boost failures were already reported. */
void os_thread_boost_reports_reset(void);

#endif
