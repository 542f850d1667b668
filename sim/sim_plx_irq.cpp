/* The PLX API's interrupt calls: bridge enables and notifications. A
 * cancelled notification leaves its mark in the caller's record, so that a
 * later call on it fails as cancelled rather than unknown. A board that is
 * gone refuses every call, and ends a wait blocked on it. */
#include <chrono>
#include <cstddef>
#include <cstring>

#include "sim/sim_playback.h"
#include "sim/sim_state.h"

// Cancel writes this into kit[2] of the caller's record and armed_locked reads it back.
// Registration zeroes the record, so the mark is absent until a cancel succeeds.
constexpr uint32_t NOTIFY_CANCELLED = 1;

// A record whose bytes are all 0xFF is the one form, besides plain sources, that a disable
// accepts; it clears every enable at once.
static bool all_ones(const PLX_INTERRUPT *intr)
{
    const uint8_t *p = (const uint8_t *)intr;
    for (size_t i = 0; i < sizeof *intr; i++)
        if (p[i] != 0xFF)
            return false;
    return true;
}

/* The library zero-fills every record and sets only byte 4; a stray byte
 * elsewhere would ask the kit for something else, so it is refused. */
static bool only_sources(const PLX_INTERRUPT *intr)
{
    const uint8_t *p = (const uint8_t *)intr;
    for (size_t i = 0; i < sizeof *intr; i++)
        if (i != offsetof(PLX_INTERRUPT, sources) && p[i] != 0)
            return false;
    return true;
}

static PLX_STATUS enable_locked(sim_state *S, int d, const PLX_INTERRUPT *intr, bool on)
{
    if (!intr)
        return PLX_STATUS_NULL_PARAM;
    if (d < 0)
        return PLX_STATUS_INVALID_OBJECT;
    bool everything = !on && all_ones(intr);
    if (!everything && !only_sources(intr))
        return PLX_STATUS_INVALID_DATA;
    sim_device &dv = *S->slots[d];
    if (on)
        dv.enables |= intr->sources;
    else
        dv.enables = everything ? 0 : (uint8_t)(dv.enables & ~intr->sources);
    sim_evaluate_locked(S, d);
    return PLX_STATUS_OK;
}

PLX_STATUS sim_model_interrupt_switch(int call, PLX_DEVICE_OBJECT *dev, PLX_INTERRUPT *intr)
{
    sim_plx_call c(call, dev);
    if (c.runs())
        c.st = enable_locked(c.S, c.board.dev, intr, call == PLXSIM_INTERRUPT_ENABLE);
    uint32_t sources = intr ? intr->sources : 0;
    uint32_t everything = intr && all_ones(intr);
    return c.end(sources, everything);
}

PLX_STATUS sim_model_register_for(PLX_DEVICE_OBJECT *dev, PLX_INTERRUPT *intr,
                                  PLX_NOTIFY_OBJECT *event)
{
    sim_plx_call c(PLXSIM_NOTIFICATION_REGISTER_FOR, dev);
    if (c.runs()) {
        if (!intr || !event) {
            c.st = PLX_STATUS_NULL_PARAM;
        } else if (!c.board.d) {
            c.st = PLX_STATUS_INVALID_OBJECT;
        } else if (!only_sources(intr)) {
            c.st = PLX_STATUS_INVALID_DATA;
        } else {
            uint32_t id = c.S->next_id++;
            c.board.d->notifies.push_back(
                sim_notify{id, (uint32_t)dev->kit[1], intr->sources, 0, false});
            memset(event, 0, sizeof *event);
            event->kit[0] = SIM_NOTIFY_MAGIC;
            event->kit[1] = id;
            c.st = PLX_STATUS_OK;
        }
    }
    return c.end(intr ? intr->sources : 0, 0);
}

/* The armed notification a call names, or the status that refuses it. */
static sim_notify *armed_locked(sim_state *S, int d, const PLX_NOTIFY_OBJECT *event,
                                PLX_STATUS *st)
{
    if (!event) {
        *st = PLX_STATUS_NULL_PARAM;
        return nullptr;
    }
    sim_notify *n = d >= 0 && event->kit[0] == SIM_NOTIFY_MAGIC
                        ? sim_notify_find_locked(S->slots[d], event->kit[1])
                        : nullptr;
    if (n)
        return n;
    bool cancelled = event->kit[0] == SIM_NOTIFY_MAGIC && event->kit[2] == NOTIFY_CANCELLED;
    *st = cancelled && d >= 0 ? PLX_STATUS_CANCELED : PLX_STATUS_INVALID_OBJECT;
    return nullptr;
}

/* Milliseconds left until the deadline, rounded up. */
static int64_t ms_left(std::chrono::steady_clock::time_point deadline)
{
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    // With 0.3 ms left this gives 1. A truncated 0 would make wait_locked report a time-out before
    // the deadline.
    return std::chrono::ceil<std::chrono::milliseconds>(left).count();
}

static PLX_STATUS wait_locked(sim_state *S, int d, const PLX_DEVICE_OBJECT *dev,
                              const PLX_NOTIFY_OBJECT *event, uint64_t timeout_ms)
{
    PLX_STATUS st;
    sim_notify *n = armed_locked(S, d, event, &st);
    if (!n)
        return st;
    sim_device *dv = S->slots[d];
    uint32_t id = n->id, generation = dv->generation;
    bool forever = timeout_ms >= PLX_TIMEOUT_INFINITE;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(forever ? 0 : (int64_t)timeout_ms);
    for (;;) {
        if (dv->generation == generation && sim_refused_locked(S, d, dev, &st))
            break;
        /* Gone by a cancel, a close or a reset: the wait ends cancelled. */
        n = dv->generation == generation ? sim_notify_find_locked(dv, id) : nullptr;
        if (!n) {
            st = PLX_STATUS_CANCELED;
            break;
        }
        if (n->signaled) {
            n->signaled = false;
            st = PLX_STATUS_OK;
            break;
        }
        int64_t left = forever ? -1 : ms_left(deadline);
        if (left == 0) {
            st = PLX_STATUS_TIMEOUT;
            break;
        }
        /* Counted as blocked only while asleep, as the counts' readers
         * (who take the board's lock) could only ever see it. */
        dv->waiters++;
        sim_waiters_changed(S);
        sim_sync_wait(dv->sync, left);
        if (dv->generation == generation) /* a reset took the count with the system */
            dv->waiters--;
    }
    return st;
}

PLX_STATUS sim_model_notification_wait(PLX_DEVICE_OBJECT *dev, PLX_NOTIFY_OBJECT *event,
                                       uint64_t timeout_ms)
{
    sim_remove_on_wait(sim_boot(), dev);
    sim_plx_call c(PLXSIM_NOTIFICATION_WAIT, dev);
    uint32_t generation = c.board.d ? c.board.d->generation : 0;
    if (c.runs())
        c.st = wait_locked(c.S, c.board.dev, dev, event, timeout_ms);
    uint32_t shown = timeout_ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)timeout_ms;
    /* A reset during the wait took the device away: traced as no device's. */
    int d = c.board.d && c.board.d->generation != generation ? -1 : c.board.dev;
    sim_trace(c.S, PLXSIM_NOTIFICATION_WAIT, d, c.st, shown, 0);
    return c.st;
}

PLX_STATUS sim_model_notification_status(PLX_DEVICE_OBJECT *dev, PLX_NOTIFY_OBJECT *event,
                                         PLX_INTERRUPT *intr)
{
    sim_plx_call c(PLXSIM_NOTIFICATION_STATUS, dev);
    uint8_t fired = 0;
    if (c.runs()) {
        sim_notify *n = intr ? armed_locked(c.S, c.board.dev, event, &c.st) : nullptr;
        if (!intr) {
            c.st = PLX_STATUS_NULL_PARAM;
        } else if (n) {
            fired = n->fired;
            /* What fired is reported now; it need not end another wait. */
            n->fired = 0;
            n->signaled = false;
            memset(intr, 0, sizeof *intr);
            intr->sources = fired;
            c.st = PLX_STATUS_OK;
        }
    }
    return c.end(fired, 0);
}

PLX_STATUS sim_model_notification_cancel(PLX_DEVICE_OBJECT *dev, PLX_NOTIFY_OBJECT *event)
{
    sim_plx_call c(PLXSIM_NOTIFICATION_CANCEL, dev);
    if (c.runs()) {
        sim_notify *n = armed_locked(c.S, c.board.dev, event, &c.st);
        if (n) {
            std::vector<sim_notify> &list = c.board.d->notifies;
            list.erase(list.begin() + (n - list.data()));
            event->kit[2] = NOTIFY_CANCELLED;
            sim_sync_wake(c.board.d->sync);
            c.st = PLX_STATUS_OK;
        }
    }
    return c.end(0, 0);
}

/* The exported functions: the model, or in playback the script's answers. */

static PLX_STATUS interrupt_switch(int call, PLX_DEVICE_OBJECT *dev, PLX_INTERRUPT *intr)
{
    return sim_playing() ? sim_play_interrupt_switch(call, dev, intr)
                         : sim_model_interrupt_switch(call, dev, intr);
}

PLX_STATUS PLX_CALL PlxPci_InterruptEnable(PLX_DEVICE_OBJECT *dev, PLX_INTERRUPT *intr)
{
    return interrupt_switch(PLXSIM_INTERRUPT_ENABLE, dev, intr);
}

PLX_STATUS PLX_CALL PlxPci_InterruptDisable(PLX_DEVICE_OBJECT *dev, PLX_INTERRUPT *intr)
{
    return interrupt_switch(PLXSIM_INTERRUPT_DISABLE, dev, intr);
}

PLX_STATUS PLX_CALL PlxPci_NotificationRegisterFor(PLX_DEVICE_OBJECT *dev, PLX_INTERRUPT *intr,
                                                   PLX_NOTIFY_OBJECT *event)
{
    return sim_playing() ? sim_play_register_for(dev, intr, event)
                         : sim_model_register_for(dev, intr, event);
}

PLX_STATUS PLX_CALL PlxPci_NotificationWait(PLX_DEVICE_OBJECT *dev, PLX_NOTIFY_OBJECT *event,
                                            uint64_t timeout_ms)
{
    return sim_playing() ? sim_play_notification_wait(dev, event, timeout_ms)
                         : sim_model_notification_wait(dev, event, timeout_ms);
}

PLX_STATUS PLX_CALL PlxPci_NotificationStatus(PLX_DEVICE_OBJECT *dev, PLX_NOTIFY_OBJECT *event,
                                              PLX_INTERRUPT *intr)
{
    return sim_playing() ? sim_play_notification_status(dev, event, intr)
                         : sim_model_notification_status(dev, event, intr);
}

PLX_STATUS PLX_CALL PlxPci_NotificationCancel(PLX_DEVICE_OBJECT *dev, PLX_NOTIFY_OBJECT *event)
{
    return sim_playing() ? sim_play_notification_cancel(dev, event)
                         : sim_model_notification_cancel(dev, event);
}
