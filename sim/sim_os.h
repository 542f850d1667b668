/* What the simulator needs from the system: locks, each with a condition,
 * the process's end, and the environment. On Windows the lock and conditions
 * are the system's own: at process exit a waiter is killed in its wait, and
 * waking such a condition must not hang the exit. */
#ifndef PLXSIM_SIM_OS_H
#define PLXSIM_SIM_OS_H

#include <cstddef>
#include <cstdint>

struct sim_sync;

sim_sync *sim_sync_create();
/* At process exit the lock is taken only within the grace period, past
 * which the caller goes on without it, since its holder was killed; once
 * taken it is kept, and nobody is woken. */
void sim_sync_lock(sim_sync *s);
void sim_sync_unlock(sim_sync *s);
/* With the lock held: releases it until woken or ms passed (ms < 0: no
 * limit), then holds it again. May return early. */
void sim_sync_wait(sim_sync *s, int64_t ms);
/* Every waiter of the lock's condition. */
void sim_sync_wake(sim_sync *s);

/* Process exit on Windows: the system has killed every other thread
 * wherever it was, so nothing may be joined, and a lock may be held by a
 * thread that will never release it. Never on POSIX, whose other threads
 * run on through the exit. */
bool sim_process_ending();
/* Whether a wait for a lock at process exit may go on: true until one grace
 * period has passed since the first such wait. One period for them all, so
 * each lock a killed thread left costs the exit nothing more. */
bool sim_exit_grace();

/* The calling thread's number as the system gives it (Linux gettid,
 * Windows GetCurrentThreadId), the one a capture records. */
uint32_t sim_thread_number();

/* A non-empty environment variable that fits in buf. On Windows the C
 * runtime's copy would miss variables set later through the Win32 call. */
bool sim_env(const char *name, char *buf, size_t size);

struct sim_guard {
    explicit sim_guard(sim_sync *s) : sync(s) { sim_sync_lock(s); }
    ~sim_guard() { sim_sync_unlock(sync); }
    sim_guard(const sim_guard &) = delete;
    sim_guard &operator=(const sim_guard &) = delete;
    sim_sync *sync;
};

#endif
