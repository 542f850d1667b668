/* What the library left behind: enables, notifications, waiters, open
 * objects and mappings. The counts take PLXSIM_ANY_DEVICE for all devices,
 * each board counted under its own lock. A removed board took its objects
 * and mappings with it: they count no more. */
#include <chrono>

#include "sim/sim_state.h"

// Reports on the simulator's state for a test, without changing what it counts. Each query boots
// the simulator and takes its lock; the counting ones add up the devices, objects or notifications
// that selects() picks. A result is a snapshot and may be outdated once the lock is released.
// plxsim_wait_waiters blocks, repeating the waiter count until it is high enough or time runs out.
static bool selects(int dev, int d) { return dev == PLXSIM_ANY_DEVICE || dev == d; }

/* The sum over the selected boards of what count gives for one. */
template <typename F> static int sum_boards(sim_state *S, int dev, F count)
{
    int n = 0;
    for (int i = 0; i < SIM_MAX_DEVICES; i++) {
        if (!selects(dev, i))
            continue;
        sim_board_guard lk(S, i);
        if (!lk.d)
            break;
        n += count(*lk.d);
    }
    return n;
}

/* Read without the boards' locks: a watcher holds the watch lock, which is
 * taken after them. */
static int waiters_now(sim_state *S, int dev)
{
    int n = 0;
    for (int i = 0; i < sim_device_count(S); i++)
        if (selects(dev, i))
            n += S->slots[i]->waiters.load();
    return n;
}

void sim_waiters_changed(sim_state *S)
{
    /* A watcher counts itself before it looks, so one that looked too early
     * is seen here and woken. */
    if (S->watchers.load() == 0)
        return;
    sim_guard lk(S->watch_sync);
    sim_sync_wake(S->watch_sync);
}

uint8_t plxsim_bridge_enables(int dev)
{
    sim_state *S = sim_boot();
    sim_board_guard lk(S, dev);
    return lk.d ? lk.d->enables : 0;
}

int plxsim_notifications_armed(int dev)
{
    sim_state *S = sim_boot();
    return sum_boards(S, dev, [](const sim_device &d) { return (int)d.notifies.size(); });
}

int plxsim_waiters_blocked(int dev)
{
    sim_state *S = sim_boot();
    return sum_boards(S, dev, [](const sim_device &d) { return d.waiters.load(); });
}

int plxsim_wait_waiters(int dev, int n, int timeout_ms)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->watch_sync);
    S->watchers++;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int reached = 1;
    while (waiters_now(S, dev) < n) {
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            reached = 0;
            break;
        }
        int64_t ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        sim_sync_wait(S->watch_sync, ms);
    }
    S->watchers--;
    return reached;
}

int plxsim_open_objects(int dev)
{
    sim_state *S = sim_boot();
    return sum_boards(S, dev, [](const sim_device &d) {
        int n = 0;
        for (const sim_object &o : d.objects)
            n += !o.stale;
        return n;
    });
}

int plxsim_mapped_bars(int dev)
{
    sim_state *S = sim_boot();
    return sum_boards(S, dev, [](const sim_device &d) {
        int n = 0;
        for (int maps : d.maps)
            n += maps;
        return n;
    });
}

int plxsim_removed_calls(int dev)
{
    sim_state *S = sim_boot();
    return sum_boards(S, dev, [](const sim_device &d) { return d.refused; });
}
