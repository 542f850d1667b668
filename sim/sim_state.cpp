/*
 * Creates the single state that all calls share, fills it with a starting system and empties it on
 * a reset. Creation and filling are separate one-time steps, so code that runs during the filling
 * can reach the state through sim_get without entering sim_boot again, which would deadlock. A
 * reset keeps the lock, the id counter and the retired memory, and raises the generation so that
 * blocked waits notice it.
 */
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
        g_state = new sim_state();
        g_state->sync = sim_sync_create();
        g_state->next_id = 1;
        sim_defaults_locked(g_state);
        sim_bus_attach(g_state);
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

sim_device *sim_dev_locked(sim_state *S, int dev)
{
    if (dev < 0 || dev >= (int)S->devices.size())
        return nullptr;
    return &S->devices[(size_t)dev];
}

void sim_retire_locked(sim_state *S, uint8_t *base, uint32_t size)
{
    S->retired.push_back(sim_region{base, size});
    // Past the cap of 4096 regions the oldest is really freed, so a stale pointer is covered only
    // that long.
    if (S->retired.size() > SIM_RETIRED_CAP) {
        free(S->retired.front().base);
        S->retired.pop_front();
    }
}

void sim_clear_locked(sim_state *S)
{
    for (sim_device &d : S->devices)
        for (int b = 0; b < SIM_BAR_COUNT; b++)
            if (d.mem[b])
                sim_retire_locked(S, d.mem[b], d.desc.bars[b].size);
    S->devices.clear();
    S->objects.clear();
    S->notifies.clear();
    S->faults.clear();
    S->trace.clear();
    S->trace_registers = false;
    sim_defaults_locked(S);
    S->generation++;
    sim_sync_wake_all(S->sync); /* waiters see the new generation and leave */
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
