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
    /* Joined a class that others hold instead of raising it (os_class.cpp),
     * counted in on the stripe where it counts itself out again. */
    int32_t class_guest;
    uint32_t guest_stripe;
} os_thread_priority_t;

int32_t os_thread_create(os_thread_t *thread, os_thread_body_t body, void *arg);
int32_t os_thread_destroy(os_thread_t *thread);
/* Waits up to ms for a thread that signalled its end to be gone, so that no
 * library code runs on it when the library is unmapped. Under the Windows
 * loader lock a thread cannot end: the wait then only lets it reach the
 * system's thread exit, past the library's code. */
void os_thread_wait_end(os_thread_t *thread, uint32_t ms);
/* The boost of one call of the library. */
void os_thread_priority_raise(os_thread_priority_t *boost);
void os_thread_priority_restore(os_thread_priority_t *boost);

/* The boost's failures, each reported once while the library stays loaded;
 * the priority class's three from os_class.cpp. */
enum os_boost_failure {
    OS_BOOST_BEGIN_PERIOD,
    OS_BOOST_GET_PRIORITY,
    OS_BOOST_SET_PRIORITY,
    OS_BOOST_GET_CLASS,
    OS_BOOST_SET_CLASS,
    OS_BOOST_RESTORE_CLASS,
    OS_BOOST_RESTORE_PRIORITY,
    OS_BOOST_END_PERIOD,
    OS_BOOST_FAILURES
};
void os_thread_boost_report(enum os_boost_failure failure, uint32_t code, int line);

/* For the tests: forget which boost failures were already reported. */
void os_thread_boost_reports_reset(void);

#endif
