// The simulator's control calls for a replay, found by name in the PLX
// library this tool is bound to, as the library finds the simulator's bus: a
// board's kit has none of them.
#include "capture/replay.h"
#include "os/os_sys.h"

namespace {

template <typename F> bool find(F *fn, const char *name)
{
    *fn = reinterpret_cast<F>(os_sys_plx_symbol(name));
    return *fn != nullptr;
}

} // namespace

bool replay_sim_find(replay_sim *sim)
{
    return find(&sim->reset, "plxsim_reset") && find(&sim->add_device, "plxsim_add_device") &&
           find(&sim->config_write, "plxsim_config_write") &&
           find(&sim->begin, "plxsim_playback_begin") && find(&sim->add, "plxsim_playback_add") &&
           find(&sim->expect, "plxsim_playback_expect") &&
           find(&sim->bind, "plxsim_playback_bind") &&
           find(&sim->release, "plxsim_playback_release") &&
           find(&sim->reached, "plxsim_playback_reached") &&
           find(&sim->thread, "plxsim_playback_thread") &&
           find(&sim->misses, "plxsim_playback_misses") && find(&sim->end, "plxsim_playback_end");
}
