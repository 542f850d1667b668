/* Injected failures of kernel calls, for the tests of the paths that handle
 * them. A point set to fail makes the next calls fail as the kernel would,
 * with an error code left for os_sys_last_error. Nothing is set in use. */
#ifndef BRIZEL_OS_FAULT_H
#define BRIZEL_OS_FAULT_H

#include <stdint.h>

#include "os/os_sys.h"

enum os_fault_point {
    OS_FAULT_TIME_BEGIN_PERIOD,
    OS_FAULT_TIME_END_PERIOD,
    OS_FAULT_GET_THREAD_PRIORITY,
    OS_FAULT_SET_THREAD_PRIORITY,
    OS_FAULT_GET_PRIORITY_CLASS,
    OS_FAULT_SET_PRIORITY_CLASS,
    OS_FAULT_CREATE_SEMAPHORE,
    OS_FAULT_CREATE_MUTEX,
    OS_FAULT_CREATE_EVENT,
    OS_FAULT_SET_EVENT,
    OS_FAULT_SEM_WAIT,
    OS_FAULT_EVENT_WAIT,
    OS_FAULT_MALLOC,
    OS_FAULT_BEGIN_THREAD,
    OS_FAULT_FILE_OPEN, /* the log's fopen: console mode is otherwise unreachable as root */
    /* Not a kernel call: the priority class's state looks busy to one whole
     * transition of the boost, as if the thread in it had been terminated
     * there, so that the boost's give-ups can be reached. */
    OS_FAULT_CLASS_STALL,
    /* Not a kernel call either: while it fails, the interrupt thread stays
     * between the release of its end signal and its last store of the
     * state, so that a stop or a detach can be made to meet it there. */
    OS_FAULT_IRQ_END_STALL,
    OS_FAULT_COUNT
};

#define OS_FAULT_ALWAYS (-1)
#define OS_FAULT_ERROR_CODE OS_ERROR_NOT_ENOUGH_MEMORY

/* count: fail the next count calls; OS_FAULT_ALWAYS until cleared; 0 clears. */
void os_fault_set(int point, int count);
/* Only the n-th call (n >= 1) of the point from now fails; the others run. */
void os_fault_set_nth(int point, int n);
void os_fault_clear_all(void);
/* Arms every point without failing any, and counts their calls from zero
 * (os_fault_set and os_fault_set_nth count as well): how a test learns what
 * a run reaches. */
void os_fault_count_calls(void);
int os_fault_calls(int point);
/* Non-zero while any point may fail: set by os_fault_set, cleared only by
 * os_fault_clear_all, so the hot paths pay one relaxed load. */
struct os_fault_flag {
    alignas(64) int32_t armed; /* a cache line of its own: calls only read it */
    char pad[60];
};
extern struct os_fault_flag os_fault_armed;
int os_fault_consume(int point);

/* Consumes one failure of the point; on a hit sets the last error. */
static inline int os_fault_hit(int point)
{
    return __atomic_load_n(&os_fault_armed.armed, __ATOMIC_RELAXED) ? os_fault_consume(point) : 0;
}

/* Stays at a stall point while the point fails: a test holds a thread at a
 * chosen place, learns that it is there from the point's calls, and lets
 * it go by clearing the point. */
void os_fault_stall(int point);

#endif
