/* The floors of the ratio benchmarks: the platform's own calls that the
 * library's paths must make, made directly (Win32, or pthread and futex),
 * one file per platform. */
#ifndef BRIZEL_BENCH_FLOOR_H
#define BRIZEL_BENCH_FLOOR_H

#include <cstdint>

int64_t floor_now_ns();
/* What the platform and its load are, for the report. */
const char *floor_platform();
void floor_setenv(const char *name, const char *value);

/* One register read as the IOCTL must make it: the boost's calls (none on
 * Linux), the device semaphore with its timer request (Windows), the
 * register lock around one simulated bus read. One floor object per board.
 * Without `with_class` the boost leaves out the priority-class calls, which
 * the library skips while another holder (a board's interrupt thread) keeps
 * the class up. */
struct floor_reg;
floor_reg *floor_reg_create(const volatile void *reg);
uint32_t floor_reg_read(floor_reg *f, bool with_class);

/* The log semaphore's own calls around one line. */
struct floor_log_lock;
floor_log_lock *floor_log_lock_create();
void floor_log_lock_take(floor_log_lock *l);
void floor_log_lock_give(floor_log_lock *l);
/* Hour, minute, second and milliseconds of the local clock. */
void floor_local_time(int *h, int *m, int *s, int *ms);

/* A bare two-hop relay of the wait path's primitive kinds: the simulator's
 * notification (a lock with its condition) to a relay thread, then the
 * library's event kind to the waiter. `calls` adds the kernel calls the
 * wait path must make besides the two hops. One round trip at a time. */
struct floor_relay;
floor_relay *floor_relay_create(bool calls);
/* Raises the first hop and returns the waiter's own clock reading taken
 * when its event wait returned, in floor_now_ns units. */
int64_t floor_relay_round(floor_relay *r, int64_t *raised);
void floor_relay_destroy(floor_relay *r);

/* The kernel calls one wake of the library must make besides its two
 * hops (the waiter's wait and return, the interrupt thread's decode and
 * wake), kind by kind, to be timed one at a time under a load: how many
 * kinds there are (none on Linux, where the backend maps them onto futex
 * words and mutexes of the process), each one's name and number per wake,
 * and n of it. */
int floor_wake_call_kinds();
const char *floor_wake_call_name(int kind);
int floor_wake_call_count(int kind);
void floor_wake_call_make(int kind, int n);

#endif
