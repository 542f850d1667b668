#include "os/os_class.h"

#include "os/os_fault.h"
#include "os/os_stripe.h"
#include "os/os_sys.h"

/* The state counts the holders; a call that finds the class held (a board's
 * interrupt thread holds it for its life) joins as a guest instead, counted
 * on its thread's stripe so that calls on many boards share no word, and
 * makes no class call.
 *
 *   IDLE      the class is not raised by the library
 *   1..n      raised, n holders
 *   BUSY      a first raise or a last restore is making its class calls
 *   ORPHANED  raised, no holder left, guests still in
 *
 *   the first holder in:  IDLE -> BUSY -> 1 (IDLE when the raise failed)
 *   other holders:        n -> n + 1 -> n
 *   the last holder out:  1 -> BUSY -> IDLE (ORPHANED while guests are in)
 *   a holder comes:       ORPHANED -> 1
 *   a guest goes:         ORPHANED -> BUSY -> IDLE (ORPHANED while others are in)
 *
 * Whoever finds the state busy waits; after a second or so it gives up and
 * reports a time-out: only a thread terminated in its transition holds the
 * state that long, and the boost must not hang the work. */
enum { CLASS_IDLE = 0, CLASS_ORPHANED = 1 << 29, CLASS_BUSY = 1 << 30 };
enum { CLASS_SPINS = 64, CLASS_YIELDS = 256, CLASS_GIVE_UP = CLASS_YIELDS + 1000 };

static int32_t class_state;
static uint32_t class_saved; /* what the first holder found */
static os_striped class_guests;

static bool class_held(int32_t state) { return state > CLASS_IDLE && state < CLASS_ORPHANED; }

/* Waits while a transition holds the state busy; false when it gave up. A
 * stalled wait finds the state busy throughout. */
static bool busy_wait(int32_t *state, bool stalled)
{
    for (uint32_t spin = 0; stalled || *state == CLASS_BUSY; ++spin) {
        if (spin >= CLASS_GIVE_UP)
            return false;
        if (spin >= CLASS_SPINS) // the thread in the transition may need this processor
            os_sys_sleep(spin >= CLASS_YIELDS ? 1 : 0);
        *state = __atomic_load_n(&class_state, __ATOMIC_SEQ_CST);
    }
    return true;
}

enum class_entry {
    ENTRY_COUNTED, /* counted in or out beside other holders: no class call */
    ENTRY_BUSY,    /* holds the busy state: makes the class calls, then leaves it */
    ENTRY_GAVE_UP
};

/* A holder in (delta 1) or out (delta -1): above `counted_above` holders it
 * only counts itself, otherwise it takes the busy state. The counting
 * exchange is sequentially consistent: a last holder out sums the guests
 * after it. */
static enum class_entry class_enter(int32_t counted_above, int32_t delta)
{
    const bool stalled = os_fault_hit(OS_FAULT_CLASS_STALL);
    int32_t state = __atomic_load_n(&class_state, __ATOMIC_ACQUIRE);
    for (;;) {
        if (!busy_wait(&state, stalled))
            return ENTRY_GAVE_UP;
        if (state == CLASS_ORPHANED) {
            // Raised, held by guests only: a raiser becomes its holder.
            if (delta < 0)
                return ENTRY_COUNTED;
            if (__atomic_compare_exchange_n(&class_state, &state, 1, false, __ATOMIC_ACQ_REL,
                                            __ATOMIC_ACQUIRE))
                return ENTRY_COUNTED;
            continue;
        }
        const bool counted = state > counted_above;
        if (__atomic_compare_exchange_n(&class_state, &state,
                                        counted ? state + delta : CLASS_BUSY, false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE))
            return counted ? ENTRY_COUNTED : ENTRY_BUSY;
    }
}

/* In the busy state, before the class goes back: leaves it raised to the
 * guests still in, if there are any. */
static bool left_to_guests(void)
{
    if (os_striped_sum(&class_guests) == 0)
        return false;
    __atomic_store_n(&class_state, CLASS_ORPHANED, __ATOMIC_RELEASE);
    return true;
}

/* In the busy state: sets the saved class again and leaves the state idle. */
static int class_put_back(os_handle_t process, uint32_t saved)
{
    int restored = !os_fault_hit(OS_FAULT_SET_PRIORITY_CLASS) &&
                   os_sys_priority_class_set(process, saved);
    uint32_t error = os_sys_last_error();
    __atomic_store_n(&class_state, CLASS_IDLE, __ATOMIC_RELEASE);
    if (!restored)
        os_thread_boost_report(OS_BOOST_RESTORE_CLASS, error, __LINE__);
    return restored;
}

static void class_raise_as_holder(os_thread_priority_t *boost)
{
    boost->process = os_sys_current_process();
    enum class_entry entry = class_enter(0, 1);
    if (entry == ENTRY_COUNTED) {
        boost->saved_priority_class = __atomic_load_n(&class_saved, __ATOMIC_RELAXED);
        boost->class_raised = 1;
        return;
    }
    if (entry == ENTRY_GAVE_UP) {
        os_thread_boost_report(OS_BOOST_SET_CLASS, OS_ERROR_TIMEOUT, __LINE__);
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
    __atomic_store_n(&class_saved, saved, __ATOMIC_RELAXED);
    __atomic_store_n(&class_state, raised ? 1 : CLASS_IDLE, __ATOMIC_RELEASE);
    // Reported out of the busy state: a report may block on the log.
    if (!saved)
        os_thread_boost_report(OS_BOOST_GET_CLASS, get_error, __LINE__);
    if (!raised)
        os_thread_boost_report(OS_BOOST_SET_CLASS, set_error, __LINE__);
}

static void class_restore_as_holder(os_thread_priority_t *boost)
{
    enum class_entry entry = class_enter(1, -1);
    if (entry == ENTRY_GAVE_UP) {
        os_thread_boost_report(OS_BOOST_RESTORE_CLASS, OS_ERROR_TIMEOUT, __LINE__);
        return;
    }
    // Counted out beside other holders, or guests still in: the class stays
    // raised for them, and the last of them puts it back.
    if (entry == ENTRY_COUNTED || left_to_guests()) {
        boost->class_restored = 1;
        return;
    }
    boost->class_restored = class_put_back(boost->process, boost->saved_priority_class);
}

/* A guest counts itself in before it looks at the state again, a last
 * holder out takes the busy state before it sums the guests: one of the two
 * sees the other. */
static bool class_join_as_guest(os_thread_priority_t *boost)
{
    if (!class_held(__atomic_load_n(&class_state, __ATOMIC_ACQUIRE)))
        return false;
    uint32_t stripe = os_stripe_self();
    os_striped_add_on(&class_guests, stripe, 1);
    if (!class_held(__atomic_load_n(&class_state, __ATOMIC_SEQ_CST))) {
        os_striped_add_on(&class_guests, stripe, -1);
        return false;
    }
    boost->saved_priority_class = __atomic_load_n(&class_saved, __ATOMIC_RELAXED);
    boost->class_raised = 1;
    boost->class_guest = 1;
    boost->guest_stripe = stripe;
    return true;
}

static void class_leave_as_guest(os_thread_priority_t *boost)
{
    os_striped_add_on(&class_guests, boost->guest_stripe, -1);
    boost->class_restored = 1;
    const bool stalled = os_fault_hit(OS_FAULT_CLASS_STALL);
    int32_t state = __atomic_load_n(&class_state, __ATOMIC_SEQ_CST);
    // A last holder out may be counting this guest in: its outcome decides.
    if (!busy_wait(&state, stalled)) {
        os_thread_boost_report(OS_BOOST_RESTORE_CLASS, OS_ERROR_TIMEOUT, __LINE__);
        return;
    }
    // Left to its guests by the last holder: the last of them puts it back.
    if (state != CLASS_ORPHANED ||
        !__atomic_compare_exchange_n(&class_state, &state, CLASS_BUSY, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_RELAXED))
        return;
    if (left_to_guests())
        return; // another guest is still in
    class_put_back(os_sys_current_process(), __atomic_load_n(&class_saved, __ATOMIC_RELAXED));
}

void os_class_raise(os_thread_priority_t *boost, enum os_class_role role)
{
    if (role == OS_CLASS_GUEST_IF_HELD && class_join_as_guest(boost))
        return;
    class_raise_as_holder(boost);
}

void os_class_restore(os_thread_priority_t *boost)
{
    if (boost->class_guest)
        class_leave_as_guest(boost);
    else
        class_restore_as_holder(boost);
}

void os_class_reset(void)
{
    __atomic_store_n(&class_state, CLASS_IDLE, __ATOMIC_SEQ_CST);
    __atomic_store_n(&class_saved, 0u, __ATOMIC_SEQ_CST);
    for (os_stripe &stripe : class_guests.stripe)
        __atomic_store_n(&stripe.count, 0, __ATOMIC_SEQ_CST);
}
