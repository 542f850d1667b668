/* What the library left behind: enables, notifications, waiters, open
 * objects and mappings. The counts take PLXSIM_ANY_DEVICE for all devices.
 * A removed board took its objects and mappings with it: they count no
 * more. */
#include <chrono>

#include "sim/sim_state.h"

// Reports on the simulator's state for a test, without changing what it counts. Each query boots
// the simulator and takes its lock; the counting ones add up the devices, objects or notifications
// that selects() picks. A result is a snapshot and may be outdated once the lock is released.
// plxsim_wait_waiters blocks, repeating the waiter count until it is high enough or time runs out.
static bool selects(int dev, int d) { return dev == PLXSIM_ANY_DEVICE || dev == d; }

static int waiters_locked(sim_state *S, int dev)
{
    int n = 0;
    for (int i = 0; i < (int)S->devices.size(); i++)
        if (selects(dev, i))
            n += S->devices[(size_t)i].waiters;
    return n;
}

uint8_t plxsim_bridge_enables(int dev)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->sync);
    sim_device *d = sim_dev_locked(S, dev);
    // 0 can mean that nothing is enabled or that there is no such device.
    return d ? d->enables : 0;
}

int plxsim_notifications_armed(int dev)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->sync);
    int n = 0;
    for (const sim_notify &x : S->notifies)
        n += selects(dev, x.dev);
    return n;
}

int plxsim_waiters_blocked(int dev)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->sync);
    return waiters_locked(S, dev);
}

int plxsim_wait_waiters(int dev, int n, int timeout_ms)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->sync);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The count is tested again after each wake, since the wait may return early. n <= 0 succeeds
    // at once, and a timeout of 0 tests just once.
    while (waiters_locked(S, dev) < n) {
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return 0;
        // Rounded up: with 0.4 ms left, rounding down would give waits of 0 and a busy loop until
        // the deadline.
        int64_t ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        sim_sync_wait(S->sync, SIM_SYNC_GENERAL, ms);
    }
    return 1;
}

int plxsim_open_objects(int dev)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->sync);
    int n = 0;
    for (const sim_object &o : S->objects)
        n += selects(dev, o.dev) && !o.stale;
    return n;
}

int plxsim_mapped_bars(int dev)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->sync);
    // Counts mappings, not BARs: one BAR mapped twice adds 2.
    int n = 0;
    for (int i = 0; i < (int)S->devices.size(); i++)
        if (selects(dev, i))
            for (int maps : S->devices[(size_t)i].maps)
                n += maps;
    return n;
}

int plxsim_removed_calls(int dev)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->sync);
    int n = 0;
    for (int i = 0; i < (int)S->devices.size(); i++)
        if (selects(dev, i))
            n += S->devices[(size_t)i].refused;
    return n;
}
