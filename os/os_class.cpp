#include "os/os_class.h"

#include "os/os_fault.h"
#include "os/os_stripe.h"
#include "os/os_sys.h"

/* Holders count themselves under a small lock: the first in saves and
 * raises the class, the last out puts it back. A call that finds the class
 * held (a board's interrupt thread holds it for its life) joins it as a
 * guest instead: counted on its thread's stripe, without the lock and
 * without a class call, so that calls on many boards share no word. A last
 * holder out that finds guests still in leaves the class raised to them,
 * and the last of them puts it back.
 *
 * A Windows process exit ends every other thread wherever it is, one that
 * holds the lock too: taking it gives up after a second or so and the boost
 * reports a time-out, since the boost must not hang the work. */
enum class_lock_state { CLASS_FREE, CLASS_TAKEN };
enum { CLASS_SPINS = 64, CLASS_YIELDS = 256, CLASS_GIVE_UP = CLASS_YIELDS + 1000 };

static int32_t class_lock; /* class_lock_state */
/* Under the lock, but for the guests: they read the holders without it. */
static int32_t class_holders;
static bool class_left_to_guests; /* raised, no holder, guests still in */
static uint32_t class_saved;      /* what the first holder found */
static os_striped class_guests;

/* False when it gave up. A stalled take finds the lock taken throughout. */
static bool class_lock_take(bool stalled)
{
    for (uint32_t spin = 0;; ++spin) {
        int32_t state = CLASS_FREE;
        if (!stalled && __atomic_compare_exchange_n(&class_lock, &state, CLASS_TAKEN, false,
                                                    __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            return true;
        if (spin >= CLASS_GIVE_UP)
            return false;
        if (spin >= CLASS_SPINS) // the thread that holds it may need this processor
            os_sys_sleep(spin >= CLASS_YIELDS ? 1 : 0);
    }
}

static void class_lock_give(void) { __atomic_store_n(&class_lock, CLASS_FREE, __ATOMIC_RELEASE); }

/* A guest counts itself in before it looks at the holders again, a last
 * holder out counts itself out before it sums the guests: one of the two
 * sees the other. Both sides are sequentially consistent for that. */
static bool class_held(void) { return __atomic_load_n(&class_holders, __ATOMIC_SEQ_CST) > 0; }

static void class_holders_set(int32_t holders)
{
    __atomic_store_n(&class_holders, holders, __ATOMIC_SEQ_CST);
}

/* Under the lock: sets the saved class again and lets the lock go. */
static int class_put_back(os_handle_t process, uint32_t saved)
{
    int restored = !os_fault_hit(OS_FAULT_SET_PRIORITY_CLASS) &&
                   os_sys_priority_class_set(process, saved);
    uint32_t error = os_sys_last_error();
    class_left_to_guests = false;
    class_lock_give();
    if (!restored)
        os_thread_boost_report(OS_BOOST_RESTORE_CLASS, error, __LINE__);
    return restored;
}

static void class_raise_as_holder(os_thread_priority_t *boost)
{
    boost->process = os_sys_current_process();
    if (!class_lock_take(os_fault_hit(OS_FAULT_CLASS_STALL))) {
        os_thread_boost_report(OS_BOOST_SET_CLASS, OS_ERROR_TIMEOUT, __LINE__);
        return;
    }
    if (class_holders > 0 || class_left_to_guests) {
        // Raised already: counted beside the other holders, or taken back
        // from the guests.
        class_left_to_guests = false;
        boost->saved_priority_class = __atomic_load_n(&class_saved, __ATOMIC_RELAXED);
        boost->class_raised = 1;
        class_holders_set(class_holders + 1);
        class_lock_give();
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
    __atomic_store_n(&class_saved, saved, __ATOMIC_RELAXED); // published by the holders' store
    if (raised)
        class_holders_set(1);
    class_lock_give();
    // Reported out of the lock: a report may block on the log.
    if (!saved)
        os_thread_boost_report(OS_BOOST_GET_CLASS, get_error, __LINE__);
    if (!raised)
        os_thread_boost_report(OS_BOOST_SET_CLASS, set_error, __LINE__);
}

static void class_restore_as_holder(os_thread_priority_t *boost)
{
    if (!class_lock_take(os_fault_hit(OS_FAULT_CLASS_STALL))) {
        os_thread_boost_report(OS_BOOST_RESTORE_CLASS, OS_ERROR_TIMEOUT, __LINE__);
        return;
    }
    const int32_t holders = class_holders - 1;
    class_holders_set(holders);
    // Other holders or guests still in: the class stays raised for them,
    // and the last of them puts it back.
    if (holders > 0 || os_striped_sum(&class_guests) > 0) {
        class_left_to_guests = holders == 0;
        boost->class_restored = 1;
        class_lock_give();
        return;
    }
    boost->class_restored = class_put_back(boost->process, boost->saved_priority_class);
}

static bool class_join_as_guest(os_thread_priority_t *boost)
{
    if (!class_held())
        return false;
    uint32_t stripe = os_stripe_self();
    os_striped_add_on(&class_guests, stripe, 1);
    if (!class_held()) {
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
    // With a holder still in, the last holder out sums the guests after this
    // one left. A stalled leave stands for one that meets a lock left taken,
    // whoever holds the class.
    const bool stalled = os_fault_hit(OS_FAULT_CLASS_STALL);
    if (!stalled && class_held())
        return;
    // A last holder out may have left the class to the guests, or may be
    // counting this one in: the lock holds its outcome.
    if (!class_lock_take(stalled)) {
        os_thread_boost_report(OS_BOOST_RESTORE_CLASS, OS_ERROR_TIMEOUT, __LINE__);
        return;
    }
    if (!class_left_to_guests || os_striped_sum(&class_guests) > 0) {
        class_lock_give(); // held again, put back already, or another guest is still in
        return;
    }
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
    __atomic_store_n(&class_lock, CLASS_FREE, __ATOMIC_SEQ_CST);
    __atomic_store_n(&class_holders, 0, __ATOMIC_SEQ_CST);
    class_left_to_guests = false;
    __atomic_store_n(&class_saved, 0u, __ATOMIC_SEQ_CST);
    for (os_stripe &stripe : class_guests.stripe)
        __atomic_store_n(&stripe.count, 0, __ATOMIC_SEQ_CST);
}
