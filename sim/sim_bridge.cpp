/* The bridge's interrupt delivery: which armed notifications a source
 * reaches, and the level-triggered local interrupt with its mask. */
#include "sim/sim_state.h"

/* A registration's sources in the status layout: the local field counts as
 * one source. */
static uint8_t status_sources(uint8_t registered)
{
    uint8_t s = registered & (uint8_t)~SRC_LOCAL_FIELD;
    if (registered & SRC_LOCAL_FIELD)
        s |= SRC_LOCAL;
    return s;
}

void sim_fire_locked(sim_state *S, int dev, uint8_t sources)
{
    sim_device *d = S->slots[dev];
    bool woke = false;
    for (sim_notify &n : d->notifies) {
        uint8_t hit = status_sources(n.sources) & sources;
        if (!hit)
            continue;
        n.fired |= hit;
        n.signaled = true;
        woke = true;
    }
    if (woke)
        sim_sync_wake(d->sync);
}

void sim_evaluate_locked(sim_state *S, int dev)
{
    sim_device *d = sim_dev_locked(S, dev);
    if (!d || d->removed || !(d->enables & SRC_LOCAL_FIELD) || !sim_board_line(d))
        return;
    sim_fire_locked(S, dev, SRC_LOCAL);
    /* The bridge masks a delivered level until it is enabled again. */
    d->enables &= (uint8_t)~SRC_LOCAL_FIELD;
}

sim_notify *sim_notify_find_locked(sim_device *d, uint32_t id)
{
    for (sim_notify &n : d->notifies)
        if (n.id == id)
            return &n;
    return nullptr;
}

sim_object *sim_object_find_locked(sim_device *d, uint32_t id)
{
    for (sim_object &o : d->objects)
        if (o.id == id)
            return &o;
    return nullptr;
}

bool sim_gone_locked(sim_state *S, int dev, const PLX_DEVICE_OBJECT *obj)
{
    sim_device *d = sim_dev_locked(S, dev);
    if (!d)
        return false;
    if (d->removed)
        return true;
    if (!obj)
        return false;
    const sim_object *o = sim_object_find_locked(d, obj->kit[1]);
    return o && o->stale;
}

/* A removed device answers as a location where no device sits. */
bool sim_refused_locked(sim_state *S, int dev, const PLX_DEVICE_OBJECT *obj, PLX_STATUS *st)
{
    if (!sim_gone_locked(S, dev, obj))
        return false;
    S->slots[dev]->refused++;
    *st = PLX_STATUS_INVALID_OBJECT;
    return true;
}
