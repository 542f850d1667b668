// The run's knobs, the clock and the failure list.
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "tests/stress/storm/storm.h"

namespace
{

// Text that strtol cannot take whole gives the fallback, not a clamped value: unset, empty, "12x",
// or a number outside lo..hi. One too long for a long saturates and so fails the range test too.
long env_long(const char *name, long fallback, long lo, long hi)
{
    const char *v = getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    char *end = nullptr;
    long n = strtol(v, &end, 10);
    if (*end != '\0' || n < lo || n > hi) return fallback;
    return n;
}

} // namespace

storm_config storm_config_from_env()
{
    storm_config c{};
    c.seconds = (int)env_long("BRIZEL_STORM_SECONDS", 3, 1, 24 * 3600);
    c.threads = (int)env_long("BRIZEL_STORM_THREADS", 8, 1, 256);
    c.boards = (int)env_long("BRIZEL_STORM_BOARDS", 4, 1, BRIZEL_MAX_BOARDS);
    c.rounds = (int)env_long("BRIZEL_STORM_ROUNDS", 1, 1, 100000);
    // Read after boards, which sets its upper limit: at least one board stays on the bus for the
    // probe, and with a single board only 0 is accepted.
    c.removals = (int)env_long("BRIZEL_STORM_REMOVALS", 0, 0, c.boards - 1);
    c.stall_seconds = (int)env_long("BRIZEL_STORM_STALL_SECONDS", 60, 5, 3600);
    const char *seed = getenv("BRIZEL_STORM_SEED");
    if (seed != nullptr && *seed != '\0')
        c.seed = strtoull(seed, nullptr, 0);
    else
        c.seed = (uint64_t)std::chrono::system_clock::now().time_since_epoch().count() &
                 0xFFFFFFFFFFFFull;
    return c;
}

int64_t storm_now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void storm_failures::add(const std::string &what)
{
    long n = count++;
    // Failures past the first 20 are still counted, but their text is dropped.
    if (n >= 20) return;
    std::lock_guard<std::mutex> lk(mu);
    first.push_back(what);
}
