// The storm as a test: the system, the event sources, the probe, the run and
// what must hold afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>

#include "plx/plx_api.h"
#include "sim/plxsim.h"
#include "tests/stress/storm/storm.h"

namespace
{

const char rule[] = "========================================";

// Even slots a 9056 board, odd ones a 906E; a foreign device after them
// takes no slot. Every board raises the low channels every millisecond.
std::string write_system(const std::string &dir, int boards)
{
    std::string path = ts_join(dir, "storm-system.txt");
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr) return "";
    for (int i = 0; i < boards; ++i)
        fprintf(f, "board %s\n", i % 2 == 0 ? "9056" : "906e");
    fprintf(f, "foreign\n");
    for (int i = 0; i < boards; ++i) {
        fprintf(f, "reg04 %d %08X\n", i, storm_reg04(i));
        fprintf(f, "periodic %d 0000FF 1\n", i);
    }
    fclose(f);
    return path;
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

// Lines of the log that frame a failure report: the storm injects none.
long report_rules(const std::string &path, std::string *first)
{
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) return -1;
    long n = 0;
    char line[4096], prev[4096] = "";
    while (fgets(line, sizeof line, f)) {
        if (strstr(line, rule) != nullptr) {
            if (n++ == 0) *first = std::string(prev) + line;
        }
        snprintf(prev, sizeof prev, "%s", line);
    }
    fclose(f);
    return n;
}

void print_summary(storm_shared &sh, double seconds)
{
    uint64_t calls = 0;
    std::string per_op;
    for (int op = 0; op < storm_op_count(); ++op) {
        calls += sh.op_counts[(size_t)op];
        per_op += std::string(op ? ", " : "") + storm_op_name(op) + " " +
                  std::to_string(sh.op_counts[(size_t)op]);
    }
    const storm_tally &t = sh.tally;
    printf("storm: seed %llu, %d threads, %d boards, %.1f s: %llu operations (%s)\n",
           (unsigned long long)sh.cfg.seed, sh.cfg.threads, sh.cfg.boards, seconds,
           (unsigned long long)calls, per_op.c_str());
    printf(
        "storm: waits %llu done, %llu timed out, %llu cancelled, %llu refused; %llu raised events "
        "(%.0f/s) besides %d periodic sources of 1000/s; %llu probe rounds\n",
        (unsigned long long)t.done.load(), (unsigned long long)t.timed_out.load(),
        (unsigned long long)t.cancelled.load(), (unsigned long long)t.refused.load(),
        (unsigned long long)t.events_raised.load(), (double)t.events_raised.load() / seconds,
        sh.cfg.boards, (unsigned long long)t.probe_rounds.load());
    fflush(stdout);
}

// After the storm each board still opens, and an event raised while a wait
// is pending ends it done.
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

TEST(Storm, EveryRequestOnSeveralBoardsWhileEventsFlood)
{
    storm_config cfg = storm_config_from_env();
    printf("storm: seed %llu (BRIZEL_STORM_SEED repeats it)\n", (unsigned long long)cfg.seed);
    fflush(stdout);
    SCOPED_TRACE("BRIZEL_STORM_SEED=" + std::to_string(cfg.seed));

    std::string dir = ts_make_temp_dir();
    ASSERT_FALSE(dir.empty());
    std::string log_path = ts_join(dir, "brizel.log");
    ts_setenv("BRIZEL_QOR_LOG_FILE", log_path.c_str());
    ts_setenv("BRIZEL_QOR_LOG_DIR", nullptr);
    std::string system = write_system(dir, cfg.boards);
    ASSERT_FALSE(system.empty());
    ASSERT_EQ(0, plxsim_load_file(system.c_str()));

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

    // Workers, then the probe's two threads, then the raiser.
    std::vector<storm_activity> acts((size_t)cfg.threads + 3);
    for (int i = 0; i < cfg.threads; ++i)
        name_activity(&acts[(size_t)i], ("worker " + std::to_string(i)).c_str());
    storm_activity *probe_act = &acts[(size_t)cfg.threads], *waiter_act = probe_act + 1,
                   *raiser_act = probe_act + 2;
    name_activity(probe_act, "prober");
    name_activity(waiter_act, "probe waiter");
    name_activity(raiser_act, "raiser");

    std::thread watchdog(storm_watchdog, &sh, &acts);
    int64_t start = storm_now_ms();
    std::thread raise_thread(raiser, &sh, raiser_act);
    probe_waiter pw;
    std::thread probe_wait_thread(probe_wait_loop, &sh, &pw, waiter_act, probe);
    std::thread probe_thread(prober, &sh, &pw, probe_act);
    std::vector<std::thread> workers;
    for (int i = 0; i < cfg.threads; ++i)
        workers.emplace_back(storm_worker, &sh, &acts[(size_t)i], i);

    std::this_thread::sleep_for(
        std::chrono::seconds(cfg.seconds)); // the run's length, not a wait for a state
    sh.stop.store(true);
    for (std::thread &t : workers)
        t.join();
    probe_thread.join();
    probe_wait_thread.join();
    raise_thread.join();
    double seconds = (double)(storm_now_ms() - start) / 1000.0;
    sh.finished.store(true);
    watchdog.join();

    print_summary(sh, seconds);
    for (const std::string &f : sh.failures.first)
        ADD_FAILURE() << f;
    EXPECT_EQ(0, sh.failures.count.load()) << "failures in all (the first 20 are above)";
    EXPECT_GT(sh.tally.probe_rounds.load(), 0u);

    // Every wait came back: none is left on any board.
    for (int b = 0; b < cfg.boards; ++b) {
        wait_req all{};
        all.main_mask = all.board_mask = all.spare_mask_1 = all.spare_mask_2 = 0xFFFFFFFFu;
        EXPECT_EQ(0, lib.ioctl(storm_handle(b), BRIZEL_IOCTL_WAIT_STATUS, &all));
        EXPECT_EQ(0u, all.count) << "waits left pending on board " << b;
    }
    EXPECT_EQ(0, lib.close(storm_handle(probe)));
    for (int b = 0; b < cfg.boards; ++b) {
        plxsim_periodic(b, 0, 0);
        EXPECT_EQ(0, plxsim_notifications_armed(b)) << "board " << b;
        EXPECT_EQ(0, plxsim_waiters_blocked(b)) << "board " << b;
        EXPECT_EQ(0, plxsim_bridge_enables(b)) << "board " << b;
    }
    for (int b = 0; b < cfg.boards; ++b)
        clean_cycle(&lib, b);

    ts_lib_unload(&lib);
    EXPECT_EQ(0, plxsim_open_objects(PLXSIM_ANY_DEVICE));
    EXPECT_EQ(0, plxsim_mapped_bars(PLXSIM_ANY_DEVICE));
    std::string first;
    EXPECT_EQ(0, report_rules(log_path, &first)) << "a failure report in the log:\n" << first;
    ts_setenv("BRIZEL_QOR_LOG_FILE", nullptr);
    if (!HasFailure()) {
        remove(log_path.c_str());
        remove(system.c_str());
    }
}

} // namespace
