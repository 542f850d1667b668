/* The scheduling boost, inline: every open, IOCTL and close makes it, and
 * its usual path is the thread's four kernel calls and, while the priority
 * class is held (a board's interrupt thread holds it for its life), a guest
 * count in and out. The class's own transitions, a guest's wait for one and
 * the reports stay out of line in os/os_thread.cpp, which explains the
 * class's count. */
#ifndef BRIZEL_OS_BOOST_H
#define BRIZEL_OS_BOOST_H

#include <stdint.h>

#include "os/os_fault.h"
#include "os/os_stripe.h"
#include "os/os_sys.h"
#include "os/os_thread.h"

/* The boost's kernel calls that may fail, each reported once. */
enum {
    OS_BOOST_BEGIN_PERIOD,
    OS_BOOST_GET_PRIORITY,
    OS_BOOST_SET_PRIORITY,
    OS_BOOST_GET_CLASS,
    OS_BOOST_SET_CLASS,
    OS_BOOST_RESTORE_CLASS,
    OS_BOOST_RESTORE_PRIORITY,
    OS_BOOST_END_PERIOD,
    OS_BOOST_REPORTS
};
static const uint32_t OS_BOOST_TIMERR_NOCANDO = 97;

/* Reports a failed call of the kind, once per application. */
void os_boost_report(int kind, uint32_t code, int line);

/* The priority class's count: holders, or busy or orphaned (os_thread.cpp). */
enum { OS_CLASS_BUSY = 1 << 30, OS_CLASS_ORPHANED = 1 << 29 };
enum { OS_CLASS_AS_GUEST = 2 }; /* class_raised of a guest's record */
extern int32_t os_class_state;
extern uint32_t os_class_saved;
extern os_striped os_class_guests;

/* Raises the class as a holder, or joins its holders. */
void os_class_raise_holder(os_thread_priority_t *boost);
/* A holder's restore: the last one out puts the class back. */
void os_class_restore_holder(os_thread_priority_t *boost);
/* A guest that left while the state was busy or orphaned: waits out the
 * busy state, and restores an orphaned class when it was the last guest. */
void os_class_guest_left(int32_t state);

/* Held by holders: a guest may join. Not while busy or orphaned. */
static inline int os_class_held(int32_t state) { return state > 0 && state < OS_CLASS_ORPHANED; }

/* A guest counts itself in before it looks at the state again, a leaving
 * holder makes the state busy before it adds up the guests: one of the two
 * sees the other. */
static inline int os_class_join_as_guest(os_thread_priority_t *boost)
{
    if (!os_class_held(__atomic_load_n(&os_class_state, __ATOMIC_ACQUIRE)))
        return 0;
    os_striped_add_on(&os_class_guests, boost->stripe, 1);
    if (!os_class_held(__atomic_load_n(&os_class_state, __ATOMIC_SEQ_CST))) {
        os_striped_add_on(&os_class_guests, boost->stripe, -1);
        return 0;
    }
    boost->saved_priority_class = __atomic_load_n(&os_class_saved, __ATOMIC_RELAXED);
    boost->class_raised = OS_CLASS_AS_GUEST;
    return 1;
}

static inline void os_class_leave_as_guest(os_thread_priority_t *boost)
{
    os_striped_add_on(&os_class_guests, boost->stripe, -1);
    boost->class_restored = 1;
    int32_t state = __atomic_load_n(&os_class_state, __ATOMIC_SEQ_CST);
    if (state & (OS_CLASS_BUSY | OS_CLASS_ORPHANED))
        os_class_guest_left(state);
}

/* A call's raiser joins a held class as a guest (as_guest); a thread that
 * holds the class for its life never does. stripe: the calling thread's
 * (os_stripe_self). The fault flag is read once for the run of kernel
 * calls. */
[[gnu::always_inline]] static inline void os_boost_raise(os_thread_priority_t *boost, int as_guest,
                                                         uint32_t stripe)
{
    *boost = os_thread_priority_t{};
    boost->stripe = stripe;
    const int armed = os_fault_any();
    boost->period_result = os_fault_hit_if(armed, OS_FAULT_TIME_BEGIN_PERIOD)
                               ? OS_BOOST_TIMERR_NOCANDO
                               : os_sys_time_begin_period(1);
    if (boost->period_result != 0)
        os_boost_report(OS_BOOST_BEGIN_PERIOD, os_sys_last_error(), __LINE__);

    boost->thread = os_sys_current_thread();
    boost->saved_thread_priority = os_fault_hit_if(armed, OS_FAULT_GET_THREAD_PRIORITY)
                                       ? OS_THREAD_PRIORITY_ERROR_RETURN
                                       : os_sys_thread_get_priority(boost->thread);
    if (boost->saved_thread_priority == OS_THREAD_PRIORITY_ERROR_RETURN)
        os_boost_report(OS_BOOST_GET_PRIORITY, os_sys_last_error(), __LINE__);

    boost->priority_raised =
        !os_fault_hit_if(armed, OS_FAULT_SET_THREAD_PRIORITY) &&
        os_sys_thread_set_priority(boost->thread, OS_THREAD_PRIORITY_TIME_CRITICAL);
    if (!boost->priority_raised)
        os_boost_report(OS_BOOST_SET_PRIORITY, os_sys_last_error(), __LINE__);

    if (as_guest && os_class_join_as_guest(boost))
        return;
    os_class_raise_holder(boost);
}

[[gnu::always_inline]] static inline void os_boost_restore(os_thread_priority_t *boost)
{
    if (boost->class_raised == OS_CLASS_AS_GUEST)
        os_class_leave_as_guest(boost);
    else if (boost->class_raised)
        os_class_restore_holder(boost);
    const int armed = os_fault_any(); // after the class: its restore may take long

    // Written back even when the raise failed: only a failed read skips it.
    if (boost->saved_thread_priority != OS_THREAD_PRIORITY_ERROR_RETURN) {
        boost->priority_restored =
            !os_fault_hit_if(armed, OS_FAULT_SET_THREAD_PRIORITY) &&
            os_sys_thread_set_priority(boost->thread, boost->saved_thread_priority);
        if (!boost->priority_restored)
            os_boost_report(OS_BOOST_RESTORE_PRIORITY, os_sys_last_error(), __LINE__);
    }

    if (boost->period_result == 0) {
        boost->period_release_result = os_fault_hit_if(armed, OS_FAULT_TIME_END_PERIOD)
                                           ? OS_BOOST_TIMERR_NOCANDO
                                           : os_sys_time_end_period(1);
        if (boost->period_release_result != 0)
            os_boost_report(OS_BOOST_END_PERIOD, os_sys_last_error(), __LINE__);
    }
}

#endif
