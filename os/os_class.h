/* The process's priority class under the scheduling boost. The class is one
 * setting for the whole process, so it is counted across threads: the first
 * boost in saves and raises it, the last one out puts it back. */
#ifndef BRIZEL_OS_CLASS_H
#define BRIZEL_OS_CLASS_H

#include "os/os_thread.h"

enum os_class_role {
    OS_CLASS_GUEST_IF_HELD, /* a call of the library: joins a class that others hold */
    OS_CLASS_HOLDER         /* a worker thread, for its whole life */
};

/* Saves the class into the record and raises it, or joins it raised; fills
 * process, saved_priority_class, class_raised and class_guest, and reports
 * what failed. */
void os_class_raise(os_thread_priority_t *boost, enum os_class_role role);
/* For a record whose class was raised: puts back the saved class when this
 * is the last boost out; fills class_restored. */
void os_class_restore(os_thread_priority_t *boost);

/* For the tests: no holder and no guest, as in a freshly loaded library. */
void os_class_reset(void);

#endif
