/*
 * Starts threads that must confirm their start, and boosts scheduling around thread bodies and
 * library calls. Creator and new thread share a heap record; the creator polls its state for a
 * limited time, and an atomic exchange settles whether the start counts or is cancelled. A boost
 * raises timer period, thread priority and process class in turn and notes the outcomes in its
 * record, from which restore undoes the class, then the priority, then the period. A failed boost
 * step is reported but stops nothing: the body or call still runs.
 */
#include "os/os_thread.h"

#include <errno.h>
#include <stdlib.h>

#include "os/os_class.h"
#include "brizel_qor.h"
#include "os/os_error.h"
#include "os/os_fault.h"
#include "os/os_log.h"
#include "os/os_time.h"

// The state leaves START_PENDING once, to START_RUNNING by the new thread or to START_CANCELLED by
// the creator.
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

static void boost_raise(os_thread_priority_t *boost, enum os_class_role role);
static void boost_restore(os_thread_priority_t *boost);

// The boost comes before the start is confirmed, so its calls count against the creator's polling
// time. It is taken back on both paths, because the process's priority class would outlive the
// thread. The body's return value is dropped, and the exit code is 0.
static unsigned os_thread_entry(void *arg)
{
    thread_start *start = static_cast<thread_start *>(arg);
    os_thread_priority_t boost;
    boost_raise(&boost, OS_CLASS_HOLDER);
    // Read before the exchange: afterwards the creator may free the record.
    os_thread_body_t body = start->body;
    void *body_arg = start->arg;
    int32_t expected = START_PENDING;
    if (__atomic_compare_exchange_n(&start->state, &expected, START_RUNNING, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        body(body_arg);
    else
        free(start); // the creator gave up and left the record to us
    boost_restore(&boost);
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
    return BRIZEL_E_TIMEDOUT;
}

int32_t os_thread_create(os_thread_t *thread, os_thread_body_t body, void *arg)
{
    if (!thread || !body) {
        os_printf("%s: Function received NULL argument(s).\n", create_name);
        return BRIZEL_E_FAULT;
    }
    *thread = os_thread_t{};
    thread_start *start = nullptr;
    if (os_fault_hit(OS_FAULT_MALLOC))
        errno = ENOMEM;
    else
        start = static_cast<thread_start *>(malloc(sizeof *start));
    if (!start) {
        // Saved at once, since printing may change errno.
        int err = errno;
        os_printf("%s: malloc(%ld) returned NULL (errno = %d).\n", create_name,
                  static_cast<long>(START_RECORD_BYTES), err);
        return -err;
    }
    *start = thread_start{body, arg, START_PENDING};

    // Serves as the error of an injected failure, where os_sys_thread_start is not called to set
    // one.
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
    // Unexamined: a thread whose priority could not be set still counts as started.
    os_sys_thread_set_priority(handle, OS_THREAD_PRIORITY_HIGHEST);

    // A thread that is already running costs no sleep. Otherwise up to START_POLLS sleeps of 1 ms
    // follow, nominally ten seconds.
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
    // Here the state is START_RUNNING, seen by a poll or learned from the lost exchange; the
    // thread copied body and arg before it set that.
    free(start); // the thread no longer reads it
    thread->tag = thread;
    return 0;
}

// A timeout and an ended thread look the same to the caller, as the wait's result is dropped.
// Without the tag, as after a destroy, there is no wait.
void os_thread_wait_end(os_thread_t *thread, uint32_t ms)
{
    if (thread && thread->tag == thread && thread->handle)
        (void)os_sys_wait(thread->handle, ms);
}

// Destroying a cleared object succeeds; only a null pointer gives BRIZEL_E_FAULT.
int32_t os_thread_destroy(os_thread_t *thread)
{
    if (!thread)
        return BRIZEL_E_FAULT;
    // Neither waits for nor stops the thread; its user made it end first.
    if (thread->tag == thread && thread->handle)
        os_sys_close(thread->handle);
    *thread = os_thread_t{};
    return 0;
}

// Indexed by os_boost_failure, so the rows must keep that enum's order; a new failure needs its
// row at the same place.
static const struct boost_report {
    const char *message;
    const char *function;
    const char *consequence; /* null: none */
} boost_reports[OS_BOOST_FAILURES] = {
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

static int32_t boost_reported[OS_BOOST_FAILURES];

// The exchange hands back the old flag, so of several threads that meet one failure together, the
// one that finds 0 reports it. A null consequence is kept out of the report by passing a count of
// 1.
void os_thread_boost_report(enum os_boost_failure failure, uint32_t code, int line)
{
    if (__atomic_exchange_n(&boost_reported[failure], 1, __ATOMIC_ACQ_REL))
        return;
    const boost_report *r = &boost_reports[failure];
    const char *notes[] = {"This error is reported only once per application.",
                           r->consequence};
    os_error_report_win_noted(r->message, r->function, code, line, "..\\os_thread", notes,
                              r->consequence ? 2 : 1);
}

void os_thread_boost_reports_reset(void)
{
    for (int32_t &reported : boost_reported)
        __atomic_store_n(&reported, 0, __ATOMIC_RELEASE);
}

/* Each step reports its failure before the next call: the report's code
 * is the last error that the failed call left. */
static void boost_raise(os_thread_priority_t *boost, enum os_class_role role)
{
    *boost = os_thread_priority_t{};
    boost->period_result = os_fault_hit(OS_FAULT_TIME_BEGIN_PERIOD)
                               ? static_cast<uint32_t>(OS_TIMERR_NOCANDO)
                               : os_sys_time_begin_period(1);
    if (boost->period_result != OS_TIMERR_NOERROR)
        os_thread_boost_report(OS_BOOST_BEGIN_PERIOD, os_sys_last_error(), __LINE__);

    boost->thread = os_sys_current_thread();
    // The error value doubles as the mark that tells restore there is no priority to write back.
    boost->saved_thread_priority = os_fault_hit(OS_FAULT_GET_THREAD_PRIORITY)
                                       ? OS_THREAD_PRIORITY_ERROR_RETURN
                                       : os_sys_thread_get_priority(boost->thread);
    if (boost->saved_thread_priority == OS_THREAD_PRIORITY_ERROR_RETURN)
        os_thread_boost_report(OS_BOOST_GET_PRIORITY, os_sys_last_error(), __LINE__);

    boost->priority_raised =
        !os_fault_hit(OS_FAULT_SET_THREAD_PRIORITY) &&
        os_sys_thread_set_priority(boost->thread, OS_THREAD_PRIORITY_TIME_CRITICAL);
    if (!boost->priority_raised)
        os_thread_boost_report(OS_BOOST_SET_PRIORITY, os_sys_last_error(), __LINE__);

    os_class_raise(boost, role); // the process's class: read and raised
}

// Nested boosts must be undone innermost first. From priority 0, with both raises succeeding, the
// outer saves 0 and the inner 15; the inner restore then writes 15 and the outer 0.
static void boost_restore(os_thread_priority_t *boost)
{
    if (boost->class_raised)
        os_class_restore(boost);

    // Written back even when the raise failed: only a failed read skips it.
    if (boost->saved_thread_priority != OS_THREAD_PRIORITY_ERROR_RETURN) {
        boost->priority_restored =
            !os_fault_hit(OS_FAULT_SET_THREAD_PRIORITY) &&
            os_sys_thread_set_priority(boost->thread, boost->saved_thread_priority);
        if (!boost->priority_restored)
            os_thread_boost_report(OS_BOOST_RESTORE_PRIORITY, os_sys_last_error(), __LINE__);
    }

    // Windows wants each successful timeBeginPeriod matched by one timeEndPeriod with the same
    // value, so a failed begin is not ended.
    if (boost->period_result == OS_TIMERR_NOERROR) {
        boost->period_release_result = os_fault_hit(OS_FAULT_TIME_END_PERIOD)
                                           ? static_cast<uint32_t>(OS_TIMERR_NOCANDO)
                                           : os_sys_time_end_period(1);
        if (boost->period_release_result != OS_TIMERR_NOERROR)
            os_thread_boost_report(OS_BOOST_END_PERIOD, os_sys_last_error(), __LINE__);
    }
}

// A library call takes the guest role, while a thread started here is a holder.
void os_thread_priority_raise(os_thread_priority_t *boost)
{
    if (boost)
        boost_raise(boost, OS_CLASS_GUEST_IF_HELD);
}

void os_thread_priority_restore(os_thread_priority_t *boost)
{
    if (boost)
        boost_restore(boost);
}
