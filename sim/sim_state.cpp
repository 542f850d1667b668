/* The simulator's state and its locks.
 *
 * Locks, in the order they are taken (a thread holding one takes only those
 * below it):
 *
 *  1. The system lock (S->sync): the device list (the count and each
 *     device's place and description), the driver's presence, the API
 *     version, the system's generation, the retired memory; finds, opens and
 *     configuration reads by location, the load of a system file, a
 *     removal, a return and a reset take it first.
 *  2. A board's lock (slots[i]->sync): that board's registers, configuration
 *     space, bridge enables, mappings, device objects, notifications, waiter
 *     count, refused calls and generation; its notification waiters sleep on its
 *     condition. A thread holds one board's lock at a time (a reset too,
 *     emptying one board after the other). A removal or a return holds the
 *     system lock and the board's, so `removed` reads right under either.
 *  3. The bus's window lock (sim_bus.cpp): its list of windows and the
 *     tables it publishes. Taken under a board's lock when a mapping
 *     changes, under the system lock for retired memory.
 *  4. The fault lock, the trace lock and the watch lock: each guards only
 *     its own list (faults, the trace, the watchers' sleep) and is taken
 *     last, never with another of them.
 *
 * A register access takes no lock but its board's: it finds the board in
 * the bus's published table, which it reads without a lock, and checks under
 * the board's lock that the window is still live. So boards never wait on
 * each other's accesses or interrupts; the trace still has one order, since
 * every entry is added under the trace lock by a holder of the lock of what
 * the entry changed. */
#include "sim/sim_state.h"

#include <cstdlib>
#include <mutex>

/* Never destroyed: the library's own unload may call in after this
 * library's static destructors have run. */
static sim_state *g_state;
static std::once_flag g_state_once;
static std::once_flag g_boot_once;

static void sim_defaults_locked(sim_state *S)
{
    S->version[0] = 7;
    S->version[1] = 2;
    S->version[2] = 5;
    S->driver_present = true;
}

sim_state *sim_get()
{
    std::call_once(g_state_once, [] {
        sim_state *S = new sim_state();
        S->sync = sim_sync_create();
        S->fault_sync = sim_sync_create();
        S->trace_sync = sim_sync_create();
        S->watch_sync = sim_sync_create();
        for (sim_device *&d : S->slots) {
            d = new sim_device();
            d->sync = sim_sync_create();
        }
        S->next_id = 1;
        sim_defaults_locked(S);
        g_state = S;
    });
    return g_state;
}

static void sim_default_system()
{
    char path[1024];
    if (sim_env("PLXSIM_SYSTEM", path, sizeof path)) {
        sim_file_load(path);
        return;
    }
    sim_state *S = sim_get();
    sim_guard lk(S->sync);
    plxsim_device_desc desc;
    sim_preset_desc(PLXSIM_BRIZEL_9056, 0, &desc);
    sim_add_device_locked(S, &desc);
}

sim_state *sim_boot()
{
    sim_state *S = sim_get();
    std::call_once(g_boot_once, sim_default_system);
    return S;
}

int sim_device_count(const sim_state *S) { return S->count.load(std::memory_order_acquire); }

sim_device *sim_dev_locked(sim_state *S, int dev)
{
    if (dev < 0 || dev >= sim_device_count(S))
        return nullptr;
    return S->slots[dev];
}

int sim_object_board(const PLX_DEVICE_OBJECT *obj)
{
    if (!obj || obj->kit[0] != SIM_OBJECT_MAGIC || obj->kit[2] >= SIM_MAX_DEVICES)
        return -1;
    return (int)obj->kit[2];
}

sim_board_guard::sim_board_guard(sim_state *S, int index) : d(nullptr), dev(-1)
{
    if (index < 0 || index >= SIM_MAX_DEVICES || index >= sim_device_count(S))
        return;
    sim_sync_lock(S->slots[index]->sync);
    /* A reset may have emptied the system while this waited. */
    if (index >= sim_device_count(S)) {
        sim_sync_unlock(S->slots[index]->sync);
        return;
    }
    d = S->slots[index];
    dev = index;
}

sim_board_guard::sim_board_guard(sim_state *S, const PLX_DEVICE_OBJECT *obj)
    : sim_board_guard(S, sim_object_board(obj))
{
    if (d && !sim_object_find_locked(d, obj->kit[1])) {
        sim_sync_unlock(d->sync);
        d = nullptr;
        dev = -1;
    }
}

sim_board_guard::~sim_board_guard()
{
    if (d)
        sim_sync_unlock(d->sync);
}

sim_plx_call::sim_plx_call(int call, const PLX_DEVICE_OBJECT *obj)
    : S(sim_boot()), board(S, obj), call(call), obj(obj)
{
}

sim_plx_call::sim_plx_call(int call, sim_state *S, int index)
    : S(S), board(S, index), call(call), obj(nullptr)
{
}

bool sim_plx_call::runs()
{
    return !sim_refused_locked(S, board.dev, obj, &st) && !sim_fault_hit(S, call, board.dev, &st);
}

PLX_STATUS sim_plx_call::end(uint32_t arg0, uint32_t arg1)
{
    sim_trace(S, call, board.dev, st, arg0, arg1);
    return st;
}

int sim_object_device(sim_state *S, const PLX_DEVICE_OBJECT *obj)
{
    sim_board_guard lk(S, obj);
    return lk.dev;
}

void sim_retire_locked(sim_state *S, sim_bus_edit &e, uint8_t *base, uint32_t size)
{
    sim_bus_dead_locked(e, base, size);
    S->retired.push_back(sim_region{base, size});
    if (S->retired.size() > SIM_RETIRED_CAP) {
        sim_bus_drop_locked(e, S->retired.front().base);
        e.to_free.push_back(S->retired.front().base);
        S->retired.pop_front();
    }
}

/* With the system lock held: one board at a time, so that no thread holds
 * more than two locks of the simulator's. A board already emptied answers
 * as one without objects until the count drops. */
static void clear_board(sim_state *S, sim_device *d, bool in_system)
{
    sim_guard lk(d->sync);
    sim_bus_edit e;
    for (int b = 0; b < SIM_BAR_COUNT; b++) {
        if (in_system && d->mem[b])
            sim_retire_locked(S, e, d->mem[b], d->desc.bars[b].size);
        d->mem[b] = nullptr;
        d->maps[b] = 0;
    }
    d->objects.clear();
    d->notifies.clear();
    d->waiters.store(0);
    d->removed = false;
    d->remove_on_wait.store(false);
    d->generation++;
    sim_sync_wake(d->sync); /* waiters see the new generation and leave */
}

void sim_clear_locked(sim_state *S)
{
    int n = sim_device_count(S);
    for (int i = 0; i < SIM_MAX_DEVICES; i++)
        clear_board(S, S->slots[i], i < n);
    S->count.store(0, std::memory_order_release);
    S->generation++;
    {
        sim_guard lk(S->fault_sync);
        S->faults.clear();
        S->faults_armed.store(false);
    }
    {
        sim_guard lk(S->trace_sync);
        S->trace.clear();
        S->trace_registers.store(false);
    }
    sim_defaults_locked(S);
}

void sim_reset_all()
{
    sim_periodic_stop_all();
    sim_state *S = sim_get();
    sim_guard lk(S->sync);
    sim_clear_locked(S);
}

void plxsim_reset(void)
{
    // Uses up the one-time default system first; otherwise the next exported call would add it to
    // the system just emptied.
    sim_boot();
    sim_reset_all();
}
