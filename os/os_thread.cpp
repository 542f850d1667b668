#include "os/os_thread.h"

#include <errno.h>
#include <stdlib.h>

#include "os/os_boost.h"
#include "os/os_error.h"
#include "os/os_fault.h"
#include "os/os_log.h"
#include "os/os_stripe.h"
#include "os/os_time.h"

enum { START_PENDING, START_RUNNING, START_CANCELLED };

typedef struct thread_start {
    os_thread_body_t body;
    void *arg;
    // One word moved by compare-and-swap: the side that loses the race for
    // it knows what the other did, so exactly one side frees the record.
    int32_t state;
} thread_start;

static const char create_name[] = "os_thread_create()";
/* The record's size as its users know it (two pointers and two words on a
 * 32-bit build), so the message reads the same whatever the pointer width. */
enum { START_POLLS = 10000, START_RECORD_BYTES = 16 };

static unsigned os_thread_entry(void *arg)
{
    thread_start *start = static_cast<thread_start *>(arg);
    os_thread_priority_t boost;
    os_boost_raise(&boost, 0, os_stripe_self()); // a holder for the thread's life, never a guest
    // Read before the exchange: afterwards the creator may free the record.
    os_thread_body_t body = start->body;
    void *body_arg = start->arg;
    int32_t expected = START_PENDING;
    if (__atomic_compare_exchange_n(&start->state, &expected, START_RUNNING, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        body(body_arg);
    else
        free(start); // the creator gave up and left the record to us
    os_boost_restore(&boost);
    os_sys_thread_exit(0);
    return 0;
}

static int32_t start_given_up(os_thread_t *thread, thread_start *start)
{
    os_printf("%s: Thread took too long to start.\n", create_name);
    if (os_sys_thread_terminate(thread->handle))
        free(start);
    else
        os_printf("%s: TerminateThread() failed with code 0x%lX.\n", create_name,
                  static_cast<unsigned long>(os_sys_last_error()));
    return -138;
}

int32_t os_thread_create(os_thread_t *thread, os_thread_body_t body, void *arg)
{
    if (!thread || !body) {
        os_printf("%s: Function received NULL argument(s).\n", create_name);
        return -14;
    }
    *thread = os_thread_t{};
    thread_start *start = nullptr;
    if (os_fault_hit(OS_FAULT_MALLOC))
        errno = ENOMEM;
    else
        start = static_cast<thread_start *>(malloc(sizeof *start));
    if (!start) {
        int err = errno;
        os_printf("%s: malloc(%ld) returned NULL (errno = %d).\n", create_name,
                  static_cast<long>(START_RECORD_BYTES), err);
        return -err;
    }
    *start = thread_start{body, arg, START_PENDING};

    int err = EAGAIN;
    os_handle_t handle = os_fault_hit(OS_FAULT_BEGIN_THREAD)
                             ? nullptr
                             : os_sys_thread_start(os_thread_entry, start, &err);
    if (!handle) {
        os_printf("%s: _beginthreadex() returned NULL (errno = %d).\n", create_name, err);
        free(start);
        return -err;
    }
    thread->handle = handle;
    os_sys_thread_set_priority(handle, OS_THREAD_PRIORITY_HIGHEST);

    int32_t state = __atomic_load_n(&start->state, __ATOMIC_ACQUIRE);
    for (int polls = 0; state == START_PENDING && polls < START_POLLS; ++polls) {
        os_time_sleep_ms(1);
        state = __atomic_load_n(&start->state, __ATOMIC_ACQUIRE);
    }
    // A thread that starts at the last moment wins the exchange and counts.
    if (state == START_PENDING &&
        __atomic_compare_exchange_n(&start->state, &state, START_CANCELLED, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return start_given_up(thread, start);
    free(start); // the thread no longer reads it
    thread->tag = thread;
    return 0;
}

void os_thread_wait_end(os_thread_t *thread, uint32_t ms)
{
    if (thread && thread->tag == thread && thread->handle)
        (void)os_sys_wait(thread->handle, ms);
}

int32_t os_thread_destroy(os_thread_t *thread)
{
    if (!thread)
        return -14;
    // Neither waits for nor stops the thread; its user made it end first.
    if (thread->tag == thread && thread->handle)
        os_sys_close(thread->handle);
    *thread = os_thread_t{};
    return 0;
}

static const struct boost_report {
    const char *message;
    const char *function;
    const char *consequence; /* null: none */
} boost_reports[OS_BOOST_REPORTS] = {
    {"Failure setting time slice to 1ms.", "timeBeginPeriod", nullptr},
    {"Failure reading thread's priority.", "GetThreadPriority",
     "Current priority will not be restored."},
    {"Failure adjusting thread's priority to Time Critical.", "SetThreadPriority",
     "Driver performance may be degraded."},
    {"Failure getting thread's priority class.", "GetPriorityClass",
     "Thread's starting priority class will not be restored."},
    {"Failure adjusting thread's priority class to High.", "SetPriorityClass",
     "Driver performance may be degraded."},
    {"Failure restoring process priority class.", "SetPriorityClass",
     "System performance may be affected."},
    {"Failure restoring thread's priority.", "SetThreadPriority",
     "System performance may be affected."},
    {"Failure restoring time slice from 1ms.", "timeEndPeriod", nullptr},
};

static int32_t boost_reported[OS_BOOST_REPORTS];

void os_boost_report(int kind, uint32_t code, int line)
{
    if (__atomic_exchange_n(&boost_reported[kind], 1, __ATOMIC_ACQ_REL))
        return;
    const boost_report *r = &boost_reports[kind];
    const char *notes[] = {"This error is reported only once per application.",
                           r->consequence};
    os_error_report_win_noted(r->message, r->function, code, line, "..\\os_thread", notes,
                              r->consequence ? 2 : 1);
}

void os_thread_boost_reports_reset(void)
{
    for (int kind = 0; kind < OS_BOOST_REPORTS; ++kind)
        __atomic_store_n(&boost_reported[kind], 0, __ATOMIC_RELEASE);
}

/* The priority class is process-wide, so it is counted across threads: the
 * first raiser saves and raises it, the last restorer puts it back. The
 * state is the number of holders, or OS_CLASS_BUSY while a first raise or a
 * last restore makes its kernel calls; others wait that out.
 *
 * While the class is held (a board's interrupt thread holds it for its
 * life; worker threads are always holders), a call's raiser only joins as a
 * guest, counted on its own thread's stripe so that calls on many boards
 * share no word (os/os_boost.h, inline). The last holder that leaves while
 * guests are still in leaves the class raised and the state
 * OS_CLASS_ORPHANED; the last guest out then restores it. */
int32_t os_class_state;
uint32_t os_class_saved;
os_striped os_class_guests;

enum { CLASS_SHARED, CLASS_ALONE, CLASS_STUCK };
enum { CLASS_SPINS = 64, CLASS_YIELDS = 256, CLASS_GIVE_UP = CLASS_YIELDS + 1000 };
static const uint32_t ERROR_TIMEOUT = 1460;

/* Above `shared_above` holders the caller only counts itself in or out
 * (delta); otherwise it takes the busy state. Gives up after a second or so
 * of busy state: only a thread terminated in its transition holds it that
 * long, and the boost must not hang the work. The counting exchange is
 * sequentially consistent: a last leaver sums the guests after it. */
static int class_enter(int32_t shared_above, int32_t delta)
{
    int32_t state = __atomic_load_n(&os_class_state, __ATOMIC_ACQUIRE);
    for (uint32_t spin = 0;; ++spin) {
        if (state & OS_CLASS_BUSY) {
            if (spin >= CLASS_GIVE_UP)
                return CLASS_STUCK;
            if (spin >= CLASS_SPINS) // the holder may need this processor
                os_sys_sleep(spin >= CLASS_YIELDS ? 1 : 0);
            state = __atomic_load_n(&os_class_state, __ATOMIC_ACQUIRE);
        } else if (state == OS_CLASS_ORPHANED) {
            // Raised, held by guests only: a raiser becomes its holder.
            if (delta < 0)
                return CLASS_SHARED;
            if (__atomic_compare_exchange_n(&os_class_state, &state, 1, false, __ATOMIC_ACQ_REL,
                                            __ATOMIC_ACQUIRE))
                return CLASS_SHARED;
        } else if (__atomic_compare_exchange_n(&os_class_state, &state,
                                               state > shared_above ? state + delta
                                                                    : OS_CLASS_BUSY,
                                               false, __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE)) {
            return state > shared_above ? CLASS_SHARED : CLASS_ALONE;
        }
    }
}

/* Restores the class if no guest is in any more; the state is busy. */
static void class_finish_orphaned(void)
{
    if (os_striped_sum(&os_class_guests) > 0) {
        __atomic_store_n(&os_class_state, OS_CLASS_ORPHANED, __ATOMIC_RELEASE);
        return;
    }
    uint32_t saved = __atomic_load_n(&os_class_saved, __ATOMIC_RELAXED);
    int restored = !os_fault_hit(OS_FAULT_SET_PRIORITY_CLASS) &&
                   os_sys_priority_class_set(os_sys_current_process(), saved);
    uint32_t error = os_sys_last_error();
    __atomic_store_n(&os_class_state, 0, __ATOMIC_RELEASE);
    if (!restored)
        os_boost_report(OS_BOOST_RESTORE_CLASS, error, __LINE__);
}

void os_class_guest_left(int32_t state)
{
    for (uint32_t spin = 0; state & OS_CLASS_BUSY; ++spin) {
        // A leaving holder may be counting this guest in: see its outcome.
        if (spin >= CLASS_GIVE_UP) {
            os_boost_report(OS_BOOST_RESTORE_CLASS, ERROR_TIMEOUT, __LINE__);
            return;
        }
        if (spin >= CLASS_SPINS)
            os_sys_sleep(spin >= CLASS_YIELDS ? 1 : 0);
        state = __atomic_load_n(&os_class_state, __ATOMIC_SEQ_CST);
    }
    if (state == OS_CLASS_ORPHANED &&
        __atomic_compare_exchange_n(&os_class_state, &state, OS_CLASS_BUSY, false,
                                    __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
        class_finish_orphaned();
}

void os_class_raise_holder(os_thread_priority_t *boost)
{
    boost->process = os_sys_current_process(); // a guest makes no class call
    int entry = class_enter(0, 1);
    if (entry == CLASS_SHARED) {
        boost->saved_priority_class = __atomic_load_n(&os_class_saved, __ATOMIC_RELAXED);
        boost->class_raised = 1;
        return;
    }
    if (entry == CLASS_STUCK) {
        os_boost_report(OS_BOOST_SET_CLASS, ERROR_TIMEOUT, __LINE__);
        return;
    }
    uint32_t saved = os_fault_hit(OS_FAULT_GET_PRIORITY_CLASS)
                         ? 0
                         : os_sys_priority_class_get(boost->process);
    uint32_t get_error = os_sys_last_error();
    int raised = !os_fault_hit(OS_FAULT_SET_PRIORITY_CLASS) &&
                 os_sys_priority_class_set(boost->process, OS_HIGH_PRIORITY_CLASS);
    uint32_t set_error = os_sys_last_error();
    boost->saved_priority_class = saved;
    boost->class_raised = raised;
    __atomic_store_n(&os_class_saved, saved, __ATOMIC_RELAXED);
    __atomic_store_n(&os_class_state, raised ? 1 : 0, __ATOMIC_RELEASE);
    // Reported outside the busy state: a report may block on the log.
    if (!saved)
        os_boost_report(OS_BOOST_GET_CLASS, get_error, __LINE__);
    if (!raised)
        os_boost_report(OS_BOOST_SET_CLASS, set_error, __LINE__);
}

void os_class_restore_holder(os_thread_priority_t *boost)
{
    int entry = class_enter(1, -1);
    if (entry == CLASS_SHARED) {
        boost->class_restored = 1; // others still hold the raised class
        return;
    }
    if (entry == CLASS_STUCK) {
        os_boost_report(OS_BOOST_RESTORE_CLASS, ERROR_TIMEOUT, __LINE__);
        return;
    }
    if (os_striped_sum(&os_class_guests) > 0) {
        // Guests are still in: the last of them restores the class.
        boost->class_restored = 1;
        __atomic_store_n(&os_class_state, OS_CLASS_ORPHANED, __ATOMIC_RELEASE);
        return;
    }
    boost->class_restored = !os_fault_hit(OS_FAULT_SET_PRIORITY_CLASS) &&
                            os_sys_priority_class_set(boost->process,
                                                      boost->saved_priority_class);
    uint32_t error = os_sys_last_error();
    __atomic_store_n(&os_class_state, 0, __ATOMIC_RELEASE);
    if (!boost->class_restored)
        os_boost_report(OS_BOOST_RESTORE_CLASS, error, __LINE__);
}

void os_thread_priority_raise(os_thread_priority_t *boost)
{
    if (boost)
        os_boost_raise(boost, 1, os_stripe_self());
}

void os_thread_priority_restore(os_thread_priority_t *boost)
{
    if (boost)
        os_boost_restore(boost);
}
