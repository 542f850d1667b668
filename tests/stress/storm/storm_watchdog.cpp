// The deadlock watchdog: a call that has not returned within the stall bound
// (far beyond any time-out the storm uses) ends the run with a dump of what
// every thread was doing and what the simulated boards hold.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "sim/plxsim.h"
#include "tests/stress/storm/storm.h"

namespace
{

void dump_threads(storm_shared *sh, std::vector<storm_activity> *acts, int64_t now)
{
    fprintf(
        stderr, "storm: no progress for %d s; seed %llu (BRIZEL_STORM_SEED=%llu repeats the run)\n",
        sh->cfg.stall_seconds, (unsigned long long)sh->cfg.seed, (unsigned long long)sh->cfg.seed);
    for (const storm_activity &a : *acts) {
        int64_t since = a.since_ms.load();
        fprintf(stderr, "  %-12s %-20s board %2d  %8.1f s in this call  %llu calls done\n", a.name,
                storm_op_name(a.op.load()), a.board.load(),
                since ? (double)(now - since) / 1000.0 : 0.0, (unsigned long long)a.calls.load());
    }
    fflush(stderr);
}

// After the threads: should the deadlock be inside the simulator, these
// calls block too, and the table above is what is left.
void dump_boards(storm_shared *sh)
{
    for (int d = 0; d < sh->cfg.boards; ++d)
        fprintf(stderr,
                "  board %d: bridge enables 0x%02X, notifications %d, interrupt waits %d, control "
                "0x%02X, "
                "status 0x%06X, enables 0x%07X\n",
                d, plxsim_bridge_enables(d), plxsim_notifications_armed(d),
                plxsim_waiters_blocked(d), plxsim_board_reg(d, 0x00) & 0xFF,
                plxsim_board_reg(d, 0x08) & 0xFFFFFF, plxsim_board_reg(d, 0x10));
    fflush(stderr);
}

} // namespace

void storm_watchdog(storm_shared *sh, std::vector<storm_activity> *acts)
{
    const int64_t bound = (int64_t)sh->cfg.stall_seconds * 1000;
    while (!sh->finished.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int64_t now = storm_now_ms();
        for (const storm_activity &a : *acts) {
            int64_t since = a.since_ms.load();
            if (since == 0 || now - since < bound) continue;
            dump_threads(sh, acts, now);
            dump_boards(sh);
            std::_Exit(3);
        }
    }
}
