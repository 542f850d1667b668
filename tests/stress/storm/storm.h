// The interrupt storm: worker threads making every kind of request on several
// boards while the simulator raises events, a probe that every raised event
// reaches its waiter, and a watchdog for calls that never return.
#ifndef BRIZEL_STORM_H
#define BRIZEL_STORM_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "brizel_qor.h"
#include "tests/support/test_support.h"

// Sizes of a run, from the environment (BRIZEL_STORM_*), with CI defaults.
struct storm_config {
    int seconds; // of the whole run, all rounds
    int threads;
    int boards;
    int rounds;   // each a load of the library, a storm and an unload
    int removals; // boards pulled in each round, never the probe's
    int stall_seconds; // a call running this long is taken for a deadlock
    uint64_t seed;
};
storm_config storm_config_from_env();

// The channel whose events only the probe raises and waits for, on the
// probe board; the workers leave both alone there (storm_ops.cpp).
enum { STORM_PROBE_CHANNEL = 23 };
#define STORM_PROBE_BIT (1u << STORM_PROBE_CHANNEL)

// The value the read-only register 0x04 of board `slot` shows: every request
// that reads it proves it reached its own board.
static inline uint32_t storm_reg04(int slot)
{
    return 0x5A000000u | (0x0B0000u + 0x0101u * (uint32_t)slot);
}

// Slots 16 to 31 carry their fifth bit in handle bit 12.
static inline int storm_handle(int slot)
{
    return slot < 16 ? 0xCF07 + 16 * slot : 0xDF07 + 16 * (slot - 16);
}

// A board as the run has made it: on the bus throughout this load, or pulled
// (and maybe put back, where the library's objects of it stay stale until the
// next load). A pulled board's answers are the bus's, not the board's.
enum storm_presence { STORM_ON_BUS, STORM_PULLED, STORM_BACK_STALE };

// Small, fast and the same on every platform, unlike <random>'s distributions.
struct storm_rng {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return n ? (uint32_t)(next() % n) : 0; }
    uint32_t bits() { return (uint32_t)next(); }
    bool chance(uint32_t percent) { return below(100) < percent; }
};

// Failures from any thread, kept for the test thread to report.
struct storm_failures {
    std::mutex mu;
    std::vector<std::string> first; // the first few, in full
    std::atomic<long> count{0};
    void add(const std::string &what);
};

// What one thread is doing, read by the watchdog without any lock.
struct storm_activity {
    char name[24] = {};
    std::atomic<int> op{-1}; // index into the operation table, -1 idle
    std::atomic<int> board{-1};
    std::atomic<int64_t> since_ms{0}; // start of the current call, 0 when idle
    std::atomic<uint64_t> calls{0};
};

// Outcomes of the waits the workers made.
struct storm_tally {
    std::atomic<uint64_t> done{0}, timed_out{0}, cancelled{0}, refused{0};
    std::atomic<uint64_t> events_raised{0}, probe_rounds{0};
    std::atomic<uint64_t> pulled_answers{0}; // results of pulled boards that a working one never gives
};

struct storm_shared {
    ts_lib *lib;
    storm_config cfg;
    int probe_slot;                    // the board the probe holds open throughout
    std::atomic<int> presence[BRIZEL_MAX_BOARDS] = {}; // storm_presence, set before the pull
    std::atomic<bool> stop{false};     // workers: finish up
    std::atomic<bool> finished{false}; // watchdog: every thread is back
    storm_failures failures;
    storm_tally tally;
    std::vector<uint64_t> op_counts; // per operation, summed as workers end
    std::mutex op_counts_mu;
};

// Milliseconds of a monotonic clock.
int64_t storm_now_ms();

static inline bool storm_pulled(const storm_shared *sh, int slot)
{
    return sh->presence[slot].load() != STORM_ON_BUS;
}

// One worker: runs every operation once in table order, then random ones
// until the run stops, then closes what it opened.
void storm_worker(storm_shared *sh, storm_activity *act, int index);
int storm_op_count();
const char *storm_op_name(int op);

// Checks a record returned by a wait that was accepted; "" when consistent.
std::string storm_check_wait_record(const wait_req &asked, const wait_req &got);

// Watches the activities; on a call older than the stall bound it prints
// a dump and ends the process with a failure.
void storm_watchdog(storm_shared *sh, std::vector<storm_activity> *acts);

#endif
