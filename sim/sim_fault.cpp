/* Injected failures: chosen statuses for PLX calls, null mappings, the API
 * version and the driver's presence. */
#include "sim/sim_state.h"

bool sim_fault_hit(sim_state *S, int call, int dev, int32_t *status)
{
    if (!S->faults_armed.load(std::memory_order_acquire))
        return false;
    sim_guard lk(S->fault_sync);
    /* A fault for this very device wins over one for any device. */
    int hit = -1;
    for (size_t i = 0; i < S->faults.size(); i++) {
        const sim_fault &f = S->faults[i];
        if (f.call != call)
            continue;
        if (dev != PLXSIM_ANY_DEVICE && f.dev == dev) {
            hit = (int)i;
            break;
        }
        if (f.dev == PLXSIM_ANY_DEVICE && hit < 0)
            hit = (int)i;
    }
    if (hit < 0)
        return false;
    sim_fault &f = S->faults[(size_t)hit];
    if (f.skip > 0) {
        f.skip--;
        return false;
    }
    *status = f.status;
    if (f.count != PLXSIM_ALWAYS && --f.count <= 0) {
        S->faults.erase(S->faults.begin() + hit);
        S->faults_armed.store(!S->faults.empty(), std::memory_order_release);
    }
    return true;
}

static void fault_set(int call, int dev, int32_t status, int count, int skip)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->fault_sync);
    if (call < 0 || call >= PLXSIM_CALL_COUNT || dev < PLXSIM_ANY_DEVICE || skip < 0)
        return;
    for (size_t i = 0; i < S->faults.size(); i++)
        if (S->faults[i].call == call && S->faults[i].dev == dev) {
            S->faults.erase(S->faults.begin() + (long)i);
            break;
        }
    if (count != 0)
        S->faults.push_back(
            sim_fault{call, dev, status, count < 0 ? PLXSIM_ALWAYS : count, skip});
    S->faults_armed.store(!S->faults.empty(), std::memory_order_release);
}

void plxsim_fault(int call, int dev, int32_t status, int count)
{
    fault_set(call, dev, status, count, 0);
}

void plxsim_fault_nth(int call, int dev, int32_t status, int n)
{
    // With n = 3 the skip is 2: two calls pass, the third fails, and the count of 1 then drops the
    // entry.
    if (n >= 1)
        fault_set(call, dev, status, 1, n - 1);
}

void plxsim_fault_clear(void)
{
    sim_state *S = sim_boot();
    {
        sim_guard lk(S->fault_sync);
        S->faults.clear();
        S->faults_armed.store(false, std::memory_order_release);
    }
    for (int i = 0; i < SIM_MAX_DEVICES; i++) {
        sim_board_guard lk(S, i);
        if (lk.d)
            for (bool &on : lk.d->map_null)
                on = false;
    }
}

void plxsim_map_null(int dev, int bar, int on)
{
    sim_state *S = sim_boot();
    if (bar < 0 || bar >= SIM_BAR_COUNT)
        return;
    for (int i = 0; i < SIM_MAX_DEVICES; i++)
        if (dev == PLXSIM_ANY_DEVICE || dev == i) {
            sim_board_guard lk(S, i);
            if (lk.d)
                lk.d->map_null[bar] = on != 0;
        }
}

void plxsim_set_api_version(uint8_t major, uint8_t minor, uint8_t revision)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->sync);
    S->version[0] = major;
    S->version[1] = minor;
    S->version[2] = revision;
}

void plxsim_set_driver_present(int present)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->sync);
    S->driver_present = present != 0;
}
