// The storm as a test: the system, the event sources, the probe, the boards
// pulled, the rounds of the run and what must hold after each.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "plx/plx_api.h"
#include "sim/plxsim.h"
#include "tests/stress/storm/storm.h"

namespace
{

const char rule[] = "========================================";

// Even slots a 9056 board, odd ones a 906E; a foreign device after them
// takes no slot, and is left out when the boards take all of them (it would
// find the registry full).
std::string write_system(const std::string &dir, int boards)
{
    std::string path = ts_join(dir, "storm-system.txt");
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr) return "";
    for (int i = 0; i < boards; ++i)
        fprintf(f, "board %s\n", i % 2 == 0 ? "9056" : "906e");
    if (boards < BRIZEL_MAX_BOARDS) fprintf(f, "foreign\n");
    for (int i = 0; i < boards; ++i)
        fprintf(f, "reg04 %d %08X\n", i, storm_reg04(i));
    fclose(f);
    return path;
}

// Every board raises the low channels every millisecond.
void start_sources(int boards, uint32_t channels)
{
    for (int b = 0; b < boards; ++b)
        plxsim_periodic(b, channels, channels ? 1 : 0);
}

void name_activity(storm_activity *a, const char *name)
{
    snprintf(a->name, sizeof a->name, "%s", name);
}

// Board-side events of every kind on random boards, thousands a second; the
// probe channel is the probe's own.
void raiser(storm_shared *sh, storm_activity *act)
{
    storm_rng rng{sh->cfg.seed ^ 0x5A5A5A5Aull};
    while (!sh->stop.load()) {
        for (int k = 0; k < 16; ++k) {
            int d = (int)rng.below((uint32_t)sh->cfg.boards);
            uint32_t kind = rng.below(100);
            if (kind < 70)
                plxsim_channel_event(d,
                                     (1u << rng.below(STORM_PROBE_CHANNEL)) | (rng.bits() & 0x3u));
            else if (kind < 80)
                plxsim_control_event(d);
            else if (kind < 88)
                plxsim_fire(d, rng.chance(50) ? PLX_INT_DMA_0 : PLX_INT_DMA_1);
            else if (kind < 94)
                plxsim_pci_interrupt(d, (int)rng.below(2));
            else
                plxsim_fire(d, PLX_INT_LOCAL_1); // a local interrupt the board may not have raised
        }
        sh->tally.events_raised += 16;
        act->calls += 16;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// One wait on the probe channel at a time, on a thread of its own.
struct probe_waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool go = false, done = false, quit = false;
    int status = 0;
    wait_req got{};
};

wait_req probe_request()
{
    wait_req r{};
    r.board_mask = STORM_PROBE_BIT;
    r.timeout_ms = 30000; // a lost wake-up ends as a time-out, reported below
    return r;
}

void probe_wait_loop(storm_shared *sh, probe_waiter *p, storm_activity *act, int slot)
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(p->mu);
            p->cv.wait(lk, [p] { return p->go || p->quit; });
            if (p->quit) return;
            p->go = false;
        }
        wait_req r = probe_request();
        act->board.store(slot);
        act->since_ms.store(storm_now_ms());
        int st = sh->lib->ioctl(storm_handle(slot), BRIZEL_IOCTL_WAIT_EVENT, &r);
        act->since_ms.store(0);
        act->calls++;
        std::lock_guard<std::mutex> lk(p->mu);
        p->status = st;
        p->got = r;
        p->done = true;
        p->cv.notify_all();
    }
}

// Pending probe waits on `slot`: nothing but the probe waits on its channel.
uint32_t probe_pending(ts_lib *lib, int slot)
{
    wait_req s{};
    s.board_mask = STORM_PROBE_BIT;
    if (lib->ioctl(storm_handle(slot), BRIZEL_IOCTL_WAIT_STATUS, &s) != 0) return 0xFFFFFFFFu;
    return s.count;
}

bool until_probe_pending(ts_lib *lib, int slot)
{
    for (int polls = 0; polls < 60000; ++polls) {
        uint32_t n = probe_pending(lib, slot);
        if (n == 1) return true;
        if (n != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// One round: the wait is pending, then its event is raised; it must end done
// with exactly that event. Returns "" or what went wrong.
std::string probe_round(storm_shared *sh, probe_waiter *p, int slot)
{
    {
        std::lock_guard<std::mutex> lk(p->mu);
        p->go = true;
        p->done = false;
        p->cv.notify_all();
    }
    bool pending = until_probe_pending(sh->lib, slot);
    plxsim_channel_event(slot, STORM_PROBE_BIT); // also ends a wait that is not seen pending
    std::unique_lock<std::mutex> lk(p->mu);
    p->cv.wait(lk, [p] { return p->done; });
    if (!pending) return "the probe wait was never seen pending alone";
    const wait_req &g = p->got;
    if (p->status != 0 || g.flags != BRIZEL_WAIT_DONE || g.board_mask != STORM_PROBE_BIT ||
        g.main_mask != 0 || g.spare_mask_1 != 0 || g.spare_mask_2 != 0 || g.count != 0) {
        char what[200];
        snprintf(what, sizeof what,
                 "probe wait raised while pending ended with status %d flags %u main 0x%X board "
                 "0x%X (lost "
                 "wake-up when flags is 4)",
                 p->status, g.flags, g.main_mask, g.board_mask);
        return what;
    }
    return "";
}

void prober(storm_shared *sh, probe_waiter *p, storm_activity *act)
{
    int slot = sh->probe_slot;
    do {
        act->board.store(slot);
        std::string bad = probe_round(sh, p, slot);
        if (!bad.empty())
            sh->failures.add(std::string("probe on board ") + std::to_string(slot) + ": " + bad);
        sh->tally.probe_rounds++;
        act->calls++;
    } while (!sh->stop.load());
    std::lock_guard<std::mutex> lk(p->mu);
    p->quit = true;
    p->cv.notify_all();
}

// Sleeps until `at_ms` or the run's end; false at the end.
bool sleep_until(storm_shared *sh, int64_t at_ms)
{
    while (!sh->stop.load()) {
        if (storm_now_ms() >= at_ms) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A board on the bus that is not the probe's, from a random start; -1 if none.
int pick_present(storm_shared *sh, storm_rng &rng)
{
    int start = (int)rng.below((uint32_t)sh->cfg.boards);
    for (int i = 0; i < sh->cfg.boards; ++i) {
        int b = (start + i) % sh->cfg.boards;
        if (b != sh->probe_slot && !storm_pulled(sh, b)) return b;
    }
    return -1;
}

// Pulls the round's boards at even times through it, marked before the pull
// so that a worker meeting its answers knows; every other one goes back on
// the bus half a step later, stale to this load of the library.
void remover(storm_shared *sh, storm_activity *act, int64_t round_ms, uint64_t round,
             std::vector<int> *pulled)
{
    storm_rng rng{sh->cfg.seed ^ 0xC3C3C3C3ull ^ (round << 32)};
    const int n = sh->cfg.removals;
    const int64_t start = storm_now_ms(), step = round_ms / (n + 1);
    for (int k = 0; k < n; ++k) {
        int64_t at = start + (k + 1) * step;
        if (!sleep_until(sh, at)) return;
        int b = pick_present(sh, rng);
        if (b < 0) return;
        act->board.store(b);
        sh->presence[b].store(STORM_PULLED);
        plxsim_board_remove(b);
        pulled->push_back(b);
        act->calls++;
        if (k % 2 == 0 && sleep_until(sh, at + step / 2)) {
            plxsim_board_return(b);
            sh->presence[b].store(STORM_BACK_STALE);
            act->calls++;
        }
    }
}

// The log's failure reports, each framed by a pair of rules: its first line
// and the PCI bus it names (-1 for none).
struct log_report {
    std::string message;
    int bus = -1;
};

// False when there is no log to read.
bool log_reports(const std::string &path, std::vector<log_report> *reports_out)
{
    std::vector<log_report> &reports = *reports_out;
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    bool inside = false;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        if (strstr(line, rule) != nullptr) {
            inside = !inside;
            if (inside) reports.emplace_back();
            continue;
        }
        if (!inside) continue;
        log_report &r = reports.back();
        std::string text = ts_strip_stamp(line);
        int bus = 0;
        if (r.message.empty())
            r.message = text;
        else if (sscanf(text.c_str(), "PCI Bus: %d", &bus) == 1)
            r.bus = bus;
    }
    fclose(f);
    return true;
}

// The simulator puts device d on PCI bus d + 1.
bool names_a_pulled_board(const log_report &r, const std::vector<int> &pulled)
{
    for (int b : pulled)
        if (r.bus == b + 1) return true;
    return false;
}

void print_summary(storm_shared &sh, int round, double seconds, const std::vector<int> &pulled,
                   size_t reports)
{
    uint64_t calls = 0;
    std::string per_op;
    for (int op = 0; op < storm_op_count(); ++op) {
        calls += sh.op_counts[(size_t)op];
        per_op += std::string(op ? ", " : "") + storm_op_name(op) + " " +
                  std::to_string(sh.op_counts[(size_t)op]);
    }
    const storm_tally &t = sh.tally;
    std::string prefix = sh.cfg.rounds > 1 ? "storm round " + std::to_string(round + 1) : "storm";
    printf("%s: seed %llu, %d threads, %d boards, %.1f s: %llu operations (%s)\n", prefix.c_str(),
           (unsigned long long)sh.cfg.seed, sh.cfg.threads, sh.cfg.boards, seconds,
           (unsigned long long)calls, per_op.c_str());
    printf(
        "%s: waits %llu done, %llu timed out, %llu cancelled, %llu refused; %llu raised events "
        "(%.0f/s) besides %d periodic sources of 1000/s; %llu probe rounds\n",
        prefix.c_str(), (unsigned long long)t.done.load(), (unsigned long long)t.timed_out.load(),
        (unsigned long long)t.cancelled.load(), (unsigned long long)t.refused.load(),
        (unsigned long long)t.events_raised.load(), (double)t.events_raised.load() / seconds,
        sh.cfg.boards, (unsigned long long)t.probe_rounds.load());
    if (sh.cfg.removals > 0) {
        std::string boards;
        for (int b : pulled)
            boards += (boards.empty() ? "" : " ") + std::to_string(b) +
                      (sh.presence[b].load() == STORM_BACK_STALE ? " (put back)" : "");
        printf("%s: pulled boards %s; %llu answers of pulled boards, %zu failure reports in the "
               "log\n",
               prefix.c_str(), boards.c_str(), (unsigned long long)t.pulled_answers.load(),
               reports);
    }
    fflush(stdout);
}

// After the storm each board still on the bus opens, and an event raised
// while a wait is pending ends it done.
void clean_cycle(ts_lib *lib, int slot)
{
    SCOPED_TRACE("clean cycle on board " + std::to_string(slot));
    ASSERT_EQ(storm_handle(slot), lib->open(slot, 0, 1));
    int32_t enable = (int32_t)STORM_PROBE_BIT;
    ASSERT_EQ(0, lib->ioctl(storm_handle(slot), BRIZEL_IOCTL_EVENT_ENABLE, &enable));
    wait_req r = probe_request();
    int st = 1;
    std::thread waiter([&] { st = lib->ioctl(storm_handle(slot), BRIZEL_IOCTL_WAIT_EVENT, &r); });
    EXPECT_TRUE(until_probe_pending(lib, slot));
    plxsim_channel_event(slot, STORM_PROBE_BIT);
    waiter.join();
    EXPECT_EQ(0, st);
    EXPECT_EQ(BRIZEL_WAIT_DONE, r.flags);
    EXPECT_EQ(STORM_PROBE_BIT, r.board_mask);
    EXPECT_EQ(0, lib->close(storm_handle(slot)));
}

// One load of the library: the storm for `round_ms`, the boards of the round
// pulled meanwhile, then what must hold before and after the unload. Every
// pulled board is back on the bus at the end, for the next load to find.
void storm_round(const storm_config &cfg, int round, const std::string &dir, int64_t round_ms)
{
    SCOPED_TRACE("round " + std::to_string(round + 1));
    std::string log_path = ts_join(dir, "brizel-" + std::to_string(round + 1) + ".log");
    ts_setenv("BRIZEL_QOR_LOG_FILE", log_path.c_str());
    start_sources(cfg.boards, 0xFF);

    ts_lib lib{};
    ASSERT_TRUE(ts_lib_load(&lib)) << ts_lib_path();
    ASSERT_EQ(0, lib.init());

    storm_shared sh;
    sh.lib = &lib;
    sh.cfg = cfg;
    sh.probe_slot = cfg.boards - 1;
    sh.op_counts.assign((size_t)storm_op_count(), 0);
    const int probe = sh.probe_slot;
    ASSERT_EQ(storm_handle(probe), lib.open(probe, 1, 1));
    int32_t enable = (int32_t)(STORM_PROBE_BIT | 0xFFu);
    ASSERT_EQ(0, lib.ioctl(storm_handle(probe), BRIZEL_IOCTL_EVENT_ENABLE, &enable));

    // Workers, then the probe's two threads, the raiser and the remover.
    std::vector<storm_activity> acts((size_t)cfg.threads + 4);
    for (int i = 0; i < cfg.threads; ++i)
        name_activity(&acts[(size_t)i], ("worker " + std::to_string(i)).c_str());
    storm_activity *probe_act = &acts[(size_t)cfg.threads], *waiter_act = probe_act + 1,
                   *raiser_act = probe_act + 2, *remover_act = probe_act + 3;
    name_activity(probe_act, "prober");
    name_activity(waiter_act, "probe waiter");
    name_activity(raiser_act, "raiser");
    name_activity(remover_act, "remover");

    std::thread watchdog(storm_watchdog, &sh, &acts);
    int64_t start = storm_now_ms();
    std::thread raise_thread(raiser, &sh, raiser_act);
    probe_waiter pw;
    std::thread probe_wait_thread(probe_wait_loop, &sh, &pw, waiter_act, probe);
    std::thread probe_thread(prober, &sh, &pw, probe_act);
    std::vector<int> pulled;
    std::thread remove_thread(remover, &sh, remover_act, round_ms, (uint64_t)round, &pulled);
    std::vector<std::thread> workers;
    for (int i = 0; i < cfg.threads; ++i)
        workers.emplace_back(storm_worker, &sh, &acts[(size_t)i], i);

    std::this_thread::sleep_for(
        std::chrono::milliseconds(round_ms)); // the round's length, not a wait for a state
    sh.stop.store(true);
    for (std::thread &t : workers)
        t.join();
    probe_thread.join();
    probe_wait_thread.join();
    raise_thread.join();
    remove_thread.join();
    double seconds = (double)(storm_now_ms() - start) / 1000.0;
    sh.finished.store(true);
    watchdog.join();

    for (const std::string &f : sh.failures.first)
        ADD_FAILURE() << f;
    EXPECT_EQ(0, sh.failures.count.load()) << "failures in all (the first 20 are above)";
    EXPECT_GT(sh.tally.probe_rounds.load(), 0u);

    // Every wait came back: none is left on any board, pulled or not.
    for (int b = 0; b < cfg.boards; ++b) {
        wait_req all{};
        all.main_mask = all.board_mask = all.spare_mask_1 = all.spare_mask_2 = 0xFFFFFFFFu;
        EXPECT_EQ(0, lib.ioctl(storm_handle(b), BRIZEL_IOCTL_WAIT_STATUS, &all));
        EXPECT_EQ(0u, all.count) << "waits left pending on board " << b;
    }
    EXPECT_EQ(0, lib.close(storm_handle(probe)));
    start_sources(cfg.boards, 0);
    for (int b = 0; b < cfg.boards; ++b) {
        EXPECT_EQ(0, plxsim_notifications_armed(b)) << "board " << b;
        EXPECT_EQ(0, plxsim_waiters_blocked(b)) << "board " << b;
        // A setting of the time count or the enables holds the local
        // interrupt off and lets it in again, on a closed board too: a
        // worker's last request may have been one.
        EXPECT_EQ(0, plxsim_bridge_enables(b) & ~PLX_INT_LOCAL_1) << "board " << b;
        if (storm_pulled(&sh, b)) {
            EXPECT_GT(plxsim_removed_calls(b), 0) << "board " << b << " was pulled unnoticed";
        }
    }
    for (int b = 0; b < cfg.boards; ++b)
        if (!storm_pulled(&sh, b)) clean_cycle(&lib, b);

    int64_t unload_start = storm_now_ms();
    ts_lib_unload(&lib);
    int64_t unload_ms = storm_now_ms() - unload_start;
    EXPECT_EQ(0, plxsim_open_objects(PLXSIM_ANY_DEVICE));
    EXPECT_EQ(0, plxsim_mapped_bars(PLXSIM_ANY_DEVICE));
    ts_setenv("BRIZEL_QOR_LOG_FILE", nullptr);

    // A pulled board's failing calls are reported; nothing else is.
    std::vector<log_report> reports;
    EXPECT_TRUE(log_reports(log_path, &reports)) << "no log at " << log_path;
    int strays = 0;
    for (const log_report &r : reports)
        if (!names_a_pulled_board(r, pulled) && strays++ < 5)
            ADD_FAILURE() << "a failure report in the log of no pulled board: " << r.message;
    EXPECT_EQ(0, strays) << "failure reports of no pulled board, in " << log_path;

    print_summary(sh, round, seconds, pulled, reports.size());
    if (cfg.removals > 0) {
        printf("storm round %d: unload %lld ms\n", round + 1, (long long)unload_ms);
        fflush(stdout);
    }
    for (int b : pulled)
        if (sh.presence[b].load() == STORM_PULLED) plxsim_board_return(b);
    if (!::testing::Test::HasFailure()) remove(log_path.c_str());
}

TEST(Storm, EveryRequestOnSeveralBoardsWhileEventsFlood)
{
    storm_config cfg = storm_config_from_env();
    printf("storm: seed %llu (BRIZEL_STORM_SEED repeats it)\n", (unsigned long long)cfg.seed);
    fflush(stdout);
    SCOPED_TRACE("BRIZEL_STORM_SEED=" + std::to_string(cfg.seed));

    std::string dir = ts_make_temp_dir();
    ASSERT_FALSE(dir.empty());
    ts_setenv("BRIZEL_QOR_LOG_DIR", nullptr);
    std::string system = write_system(dir, cfg.boards);
    ASSERT_FALSE(system.empty());
    ASSERT_EQ(0, plxsim_load_file(system.c_str()));

    const int64_t round_ms = std::max<int64_t>(1000, cfg.seconds * 1000LL / cfg.rounds);
    for (int round = 0; round < cfg.rounds && !HasFailure(); ++round)
        storm_round(cfg, round, dir, round_ms);
}

} // namespace
