/* The PLX API's interrupt calls: the bridge's enables and notifications,
 * whose waits block until the test delivers an interrupt, the record is
 * cancelled or its object closed, or the time-out runs out. */
#include <stddef.h>
#include <string.h>

#include "tests/kit/kit_state.h"

static bool all_ones(const PLX_INTERRUPT *intr)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(intr);
    for (size_t i = 0; i < sizeof *intr; i++)
        if (p[i] != 0xFF)
            return false;
    return true;
}

/* A record that asks for sources only: zero but for byte 4. */
static bool only_sources(const PLX_INTERRUPT *intr)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(intr);
    // The comparison is by raw bytes, so stray padding counts too: a caller has to zero the record
    // before setting its sources.
    for (size_t i = 0; i < sizeof *intr; i++)
        if (i != offsetof(PLX_INTERRUPT, sources) && p[i] != 0)
            return false;
    return true;
}

// Shared by enable and disable, with the lock held; a refused record leaves the enables as they
// were.
static PLX_STATUS enables_locked(PLX_DEVICE_OBJECT *dev, const PLX_INTERRUPT *intr, bool on)
{
    if (!intr)
        return kit_refuse_locked(PLX_STATUS_NULL_PARAM);
    if (kit_object_locked(dev) < 0)
        return kit_refuse_locked(PLX_STATUS_INVALID_OBJECT);
    // A disable with all bytes 0xFF turns everything off. It is tested ahead of only_sources,
    // which would reject such a record; an enable with it is refused.
    if (!on && all_ones(intr)) {
        kit.enables = 0;
        return PLX_STATUS_OK;
    }
    if (!only_sources(intr))
        return kit_refuse_locked(PLX_STATUS_INVALID_DATA);
    // Only the named bits change: with 0x11 enabled, disabling 0x10 leaves 0x01.
    kit.enables = on ? (uint8_t)(kit.enables | intr->sources)
                     : (uint8_t)(kit.enables & ~intr->sources);
    return PLX_STATUS_OK;
}

PLX_STATUS PLX_CALL PlxPci_InterruptEnable(PLX_DEVICE_OBJECT *dev, PLX_INTERRUPT *intr)
{
    kit_call call(BAREKIT_INTERRUPT_ENABLE);
    return enables_locked(dev, intr, true);
}

PLX_STATUS PLX_CALL PlxPci_InterruptDisable(PLX_DEVICE_OBJECT *dev, PLX_INTERRUPT *intr)
{
    kit_call call(BAREKIT_INTERRUPT_DISABLE);
    return enables_locked(dev, intr, false);
}

PLX_STATUS PLX_CALL PlxPci_NotificationRegisterFor(PLX_DEVICE_OBJECT *dev, PLX_INTERRUPT *intr,
                                                   PLX_NOTIFY_OBJECT *event)
{
    kit_call call(BAREKIT_NOTIFICATION_REGISTER_FOR);
    if (!intr || !event)
        return kit_refuse_locked(PLX_STATUS_NULL_PARAM);
    int o = kit_object_locked(dev);
    if (o < 0)
        return kit_refuse_locked(PLX_STATUS_INVALID_OBJECT);
    // A registration for no source is refused, since no delivery could match it.
    if (!only_sources(intr) || intr->sources == 0)
        return kit_refuse_locked(PLX_STATUS_INVALID_DATA);
    for (kit_notify &n : kit.notifies) {
        if (n.id != 0)
            continue;
        // It starts with nothing fired, so interrupts delivered before the registration are not
        // reported.
        n = kit_notify{++kit.next_id, kit.objects[o], intr->sources, 0, false};
        // Zeroing also removes the cancelled mark that a reused record may carry.
        memset(event, 0, sizeof *event);
        event->kit[0] = KIT_NOTIFY_MAGIC;
        event->kit[1] = n.id;
        kit_wake_all();
        return PLX_STATUS_OK;
    }
    return PLX_STATUS_INSUFFICIENT_RES;
}

// The pointer is into the table and holds only while the lock does. Free slots have id 0, hence
// the test on id.
static kit_notify *armed_locked(uint32_t id)
{
    for (kit_notify &n : kit.notifies)
        if (id != 0 && n.id == id)
            return &n;
    return nullptr;
}

static bool cancelled(const PLX_NOTIFY_OBJECT *event)
{
    return event->kit[0] == KIT_NOTIFY_MAGIC && event->kit[2] == KIT_NOTIFY_CANCELLED;
}

/* The armed notification that `event` names through `dev`, or null with the
 * status that answers: a cancelled record is an answer, not a refusal. */
static kit_notify *named_locked(PLX_DEVICE_OBJECT *dev, const PLX_NOTIFY_OBJECT *event,
                                PLX_STATUS *st)
{
    int o = kit_object_locked(dev);
    if (!event) {
        *st = kit_refuse_locked(PLX_STATUS_NULL_PARAM);
        return nullptr;
    }
    if (o < 0) {
        *st = kit_refuse_locked(PLX_STATUS_INVALID_OBJECT);
        return nullptr;
    }
    kit_notify *n = event->kit[0] == KIT_NOTIFY_MAGIC ? armed_locked(event->kit[1]) : nullptr;
    // The notification must belong to the object passed in; one registered through another open
    // object is refused.
    if (n && n->object == kit.objects[o])
        return n;
    *st = cancelled(event) ? PLX_STATUS_CANCELED : kit_refuse_locked(PLX_STATUS_INVALID_OBJECT);
    return nullptr;
}

PLX_STATUS PLX_CALL PlxPci_NotificationWait(PLX_DEVICE_OBJECT *dev, PLX_NOTIFY_OBJECT *event,
                                            uint64_t timeout_ms)
{
    kit_call call(BAREKIT_NOTIFICATION_WAIT);
    PLX_STATUS st = PLX_STATUS_OK;
    if (!named_locked(dev, event, &st))
        return st;
    // The wait keeps the id, not a pointer: while it is blocked the slot may be cleared and given
    // to a new registration, which must not end this wait.
    uint32_t id = event->kit[1];
    bool forever = timeout_ms >= PLX_TIMEOUT_INFINITE;
    int64_t deadline = forever ? 0 : kit_now_ms() + (int64_t)timeout_ms;
    // Raised only once the arguments are accepted. The wake-up lets a test blocked on
    // BAREKIT_WAITERS go on and deliver.
    kit.waiters++;
    kit_wake_all();
    for (;;) {
        kit_notify *n = armed_locked(id);
        /* Gone by a cancel or by the close of its object. */
        if (!n) {
            st = PLX_STATUS_CANCELED;
            break;
        }
        // The flag stays set until taken, so an interrupt delivered before the wait ends it at
        // once. It is tested before the time, so it wins over an expired deadline. The sources
        // remain for PlxPci_NotificationStatus.
        if (n->signaled) {
            n->signaled = false;
            st = PLX_STATUS_OK;
            break;
        }
        int64_t left = forever ? -1 : deadline - kit_now_ms();
        if (!forever && left <= 0) {
            st = PLX_STATUS_TIMEOUT;
            break;
        }
        kit_block(left);
    }
    kit.waiters--;
    kit_wake_all();
    return st;
}

PLX_STATUS PLX_CALL PlxPci_NotificationStatus(PLX_DEVICE_OBJECT *dev, PLX_NOTIFY_OBJECT *event,
                                              PLX_INTERRUPT *intr)
{
    kit_call call(BAREKIT_NOTIFICATION_STATUS);
    if (!intr)
        return kit_refuse_locked(PLX_STATUS_NULL_PARAM);
    PLX_STATUS st = PLX_STATUS_OK;
    kit_notify *n = named_locked(dev, event, &st);
    if (!n)
        return st;
    memset(intr, 0, sizeof *intr);
    // Reading clears: deliveries of 0x04 and then 0x10 are reported once as 0x14, and a second
    // call reports 0. The pending signal goes too, so the next wait needs a new interrupt.
    intr->sources = n->fired;
    n->fired = 0;
    n->signaled = false;
    return PLX_STATUS_OK;
}

PLX_STATUS PLX_CALL PlxPci_NotificationCancel(PLX_DEVICE_OBJECT *dev, PLX_NOTIFY_OBJECT *event)
{
    kit_call call(BAREKIT_NOTIFICATION_CANCEL);
    PLX_STATUS st = PLX_STATUS_OK;
    kit_notify *n = named_locked(dev, event, &st);
    // Unlike a wait or status call, cancelling an already cancelled record counts as a refusal;
    // other failures were counted in named_locked.
    if (!n)
        return st == PLX_STATUS_CANCELED ? kit_refuse_locked(st) : st;
    *n = kit_notify{};
    // The mark goes into the caller's record because the table slot is now free, and later calls
    // with this record are answered from it.
    event->kit[2] = KIT_NOTIFY_CANCELLED;
    kit_wake_all();
    return PLX_STATUS_OK;
}

int barekit_deliver(uint8_t sources)
{
    kit_lock();
    int hit = 0;
    for (kit_notify &n : kit.notifies) {
        // Only sources the notification registered for count: delivering 0x14 to one registered
        // for 0x04 fires 0x04. The enables are not consulted.
        uint8_t fired = (uint8_t)(sources & n.sources);
        if (n.id == 0 || fired == 0)
            continue;
        // Added to what has not been read yet, so deliveries in quick succession merge without
        // losing a source.
        n.fired |= fired;
        n.signaled = true;
        hit++;
    }
    kit_wake_all();
    kit_unlock();
    return hit;
}

uint8_t barekit_enables(void)
{
    kit_lock();
    uint8_t enables = kit.enables;
    kit_unlock();
    return enables;
}
