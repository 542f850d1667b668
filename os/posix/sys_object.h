/* What the POSIX backend's files share: every handle points at an object
 * whose first field names its kind, so that one wait and one close serve
 * them all, as the Windows handle calls do. */
#ifndef BRIZEL_OS_POSIX_SYS_OBJECT_H
#define BRIZEL_OS_POSIX_SYS_OBJECT_H

#include <pthread.h>
#include <stdint.h>
#include <time.h>

enum sys_kind : uint32_t {
    SYS_KIND_SEM = 0x6B53454Du,
    SYS_KIND_MUTEX,
    SYS_KIND_EVENT,
    SYS_KIND_THREAD
};

struct sys_object {
    sys_kind kind;
};

/* The last-error codes this backend leaves: always Windows error codes, so
 * that reports and statuses read as on Windows (ERROR_NOT_ENOUGH_MEMORY is
 * os_sys.h's, which the common modules leave too). */
enum {
    SYS_ERROR_INVALID_HANDLE = 6,
    SYS_ERROR_GEN_FAILURE = 31,
    SYS_ERROR_NOT_SUPPORTED = 50,
    SYS_ERROR_INVALID_PARAMETER = 87,
    SYS_ERROR_NOT_OWNER = 288,
    SYS_ERROR_TOO_MANY_POSTS = 298
};

/* Pseudo-handles with the Windows values; each call resolves them for the
 * calling thread or process. */
#define SYS_CURRENT_PROCESS ((void *)(intptr_t)-1)
#define SYS_CURRENT_THREAD ((void *)(intptr_t)-2)

/* A condition variable whose timed waits take sys_deadline's clock. */
int sys_cond_init(pthread_cond_t *cond);

/* CLOCK_MONOTONIC time ms milliseconds from now. */
struct timespec sys_deadline(uint32_t ms);
int sys_deadline_passed(const struct timespec *deadline);

/* The thread kind's wait and close, in sys_thread. */
uint32_t sys_thread_wait(sys_object *thread, uint32_t ms);
void sys_thread_close(sys_object *thread);

#endif
