/* A simulated rack: the library on many boards at once, against floors in
 * the same process.
 *  scale: register-read IOCTLs from 64 threads on 32 boards against one
 *         thread on one board, beside the bare calls on the same boards.
 *  storm: one board's wake while 30 other boards take a storm of channel
 *         events (each with a waiter re-arming) and register threads run,
 *         against the same wake with all of them parked; beside a floor
 *         that makes the interrupt thread's simulator calls with no
 *         library, on a board of its own.
 * Usage: brizel_rack [scale] [storm] [--runs N] [--rate EVENTS_PER_S]
 *                    [--samples N] [--threads N] [--reg-pause-us N]
 * The register threads make their IOCTLs flat out, or with a pause after
 * every hundred, so that they leave the processors to the wake. */
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_floor.h"
#include "bench/bench_waiter.h"
#include "bench/ratio_stats.h"
#include "brizel_qor.h"
#include "plx/plx_api.h"
#include "sim/plxsim.h"

namespace {

// The storm splits the boards as 1 + 30 + 1 = 32: the measured waiter's, the storm's and the
// floor's. A change to one of these numbers has to keep the three groups apart.
constexpr int kBoards = 32;
constexpr int kStormBoards = 30; /* boards 1..30; board 0 the waiter's */
constexpr int kFloorBoard = 31;  /* the interrupt-thread floor's, never opened by the library */
// Register thread t works on board 1 + t, so this may not exceed kStormBoards, or the threads
// would reach the floor's board.
constexpr int kRegThreads = 4;
constexpr int kRaisers = 2;

int g_runs = 5;
int g_rate = 20000;
int g_samples = 50;
int g_threads = 64;
int g_reg_pause_us = 0;
// Filled by main before a thread uses them. The one later change, the closing of the floor's
// board, comes between the two figures, when the threads of the first have been joined.
int g_handles[kBoards];
floor_reg *g_floors[kBoards];

// The key of all ones matches any device, so index alone picks the board, counted from 0. Null
// means that the board was not found, opened or mapped; main gives up then.
floor_reg *floor_for_board(uint16_t index)
{
    PLX_DEVICE_KEY key;
    memset(&key, 0xFF, sizeof key);
    PLX_DEVICE_OBJECT dev;
    void *va = nullptr;
    if (PlxPci_DeviceFind(&key, index) != PLX_STATUS_OK ||
        PlxPci_DeviceOpen(&key, &dev) != PLX_STATUS_OK ||
        PlxPci_PciBarMap(&dev, 2, &va) != PLX_STATUS_OK || !va)
        return nullptr;
    return floor_reg_create(static_cast<char *>(va) + 0x14);
}

// Ends the program on the first failure, since failed calls could return sooner and would raise
// the throughput figure.
void lib_reads(int board, int n)
{
    reg_req r{BRIZEL_REG_14, 0, 0};
    for (int i = 0; i < n; i++)
        if (brizel_qor_ioctl(g_handles[board], BRIZEL_IOCTL_REG_READ, &r) != BRIZEL_OK) {
            fprintf(stderr, "REG_READ failed\n");
            exit(1);
        }
}

/* The bare calls, without the priority class: the library skips it while
 * its interrupt threads hold it. */
void floor_reads(int board, int n)
{
    volatile uint32_t sink = 0;
    for (int i = 0; i < n; i++)
        sink = floor_reg_read(g_floors[board], false);
    (void)sink;
}

/* Calls per second of `threads` threads, thread t on board t % boards. */
double throughput(void (*fn)(int, int), int threads, int boards)
{
    // The stop flag is looked at once per 500 calls, which keeps its cost out of the figure. A
    // thread may thus run on for up to one chunk after the stop.
    const int chunk = 500;
    const int64_t span = 150000000; // 150 ms
    std::atomic<int> ready{0};
    std::atomic<bool> go{false}, stop{false};
    std::vector<long> calls((size_t)threads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            // The threads report in and spin until go, so that their start-up lies outside the
            // measured time.
            ready.fetch_add(1);
            while (!go.load())
                std::this_thread::yield();
            long n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                // With 64 threads on 32 boards, threads 0 and 32 share board 0, so two threads
                // compete for each board's locks.
                fn(t % boards, chunk);
                n += chunk;
            }
            // Counted in a local and stored once, so the threads do not write to neighbouring
            // elements while they are being timed. The join makes the value visible to the sum.
            calls[(size_t)t] = n;
        });
    while (ready.load() < threads)
        std::this_thread::yield();
    int64_t t0 = floor_now_ns();
    go.store(true);
    while (floor_now_ns() - t0 < span)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.store(true);
    for (std::thread &th : pool)
        th.join();
    // Read after the joins, because the last chunks are in the total and their time must be too.
    // 600000 calls in 0.15 s give 4 million a second; a span that overshoots 150 ms does no harm.
    int64_t t1 = floor_now_ns();
    long total = 0;
    for (long n : calls)
        total += n;
    return (double)total * 1e9 / (double)(t1 - t0);
}

/* Median and the lowest and highest run. */
void runs_print(const char *name, const std::vector<double> &v, const char *unit)
{
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    printf("  %-46s %8.2f%s  (%.2f .. %.2f over %zu runs)\n", name, ratio_quantile(s, 0.5), unit,
           s.front(), s.back(), s.size());
}

void figure_scale()
{
    // With fewer threads than boards, each thread gets a board of its own: 8 threads use 8 boards,
    // while 64 use all 32.
    int boards = g_threads < kBoards ? g_threads : kBoards;
    std::vector<double> lib_scale, floor_scale, lib_floor, lib1, libn;
    for (int run = 0; run < g_runs; run++) {
        double a, b, c, d;
        // The order alternates between runs, so that warming up or a drifting clock speed does not
        // fall on the same measurement each time.
        if (run % 2) {
            a = throughput(lib_reads, 1, 1);
            b = throughput(lib_reads, g_threads, boards);
            c = throughput(floor_reads, 1, 1);
            d = throughput(floor_reads, g_threads, boards);
        } else {
            d = throughput(floor_reads, g_threads, boards);
            c = throughput(floor_reads, 1, 1);
            b = throughput(lib_reads, g_threads, boards);
            a = throughput(lib_reads, 1, 1);
        }
        printf("run %d: library %.2f M/s on 1, %.2f M/s on %d x %d (x%.2f); floor %.2f, %.2f "
               "(x%.2f); library scaling / floor's %.2f\n",
               run + 1, a / 1e6, b / 1e6, g_threads, boards, b / a, c / 1e6, d / 1e6, d / c,
               (b / a) / (d / c));
        lib1.push_back(a / 1e6);
        libn.push_back(b / 1e6);
        lib_scale.push_back(b / a);
        floor_scale.push_back(d / c);
        // Sets the library's scaling against what the machine allows: 8x for the library where the
        // bare calls reach 10x gives 0.8, so a fifth is lost beyond the floor's own loss.
        lib_floor.push_back((b / a) / (d / c));
    }
    printf("scale: %d threads on %d boards vs 1 on 1, register-read IOCTLs, 150 ms each\n",
           g_threads, boards);
    runs_print("library, 1 thread on 1 board", lib1, " M/s");
    runs_print("library, N threads", libn, " M/s");
    runs_print("library scaling", lib_scale, "x");
    runs_print("floor scaling (bare calls)", floor_scale, "x");
    runs_print("library scaling / floor scaling", lib_floor, "x");
}

/* Where the storm's threads park while it is off. */
struct gate {
    // Guards both flags. A thread parks in pass between pieces of work, while is_open lets a
    // raiser notice the end of a storm without parking.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    bool quit = false;
    /* False once the program ends. */
    bool pass()
    {
        std::unique_lock<std::mutex> g(m);
        // Quit also ends the wait, so threads parked at a closed gate can leave when the program
        // ends.
        cv.wait(g, [&] { return open || quit; });
        return !quit;
    }
    void set(bool on, bool end)
    {
        {
            // Both flags change under one lock, so no thread sees the gate closed for good but not
            // yet told to quit.
            std::lock_guard<std::mutex> g(m);
            open = on;
            quit = end;
        }
        cv.notify_all();
    }
    bool is_open()
    {
        std::lock_guard<std::mutex> g(m);
        return open && !quit;
    }
};

// These counts are not reset between runs. figure_storm notes them at the start of each run and
// works with the differences.
struct storm_counts {
    std::atomic<long> raised{0}, waits{0}, regs{0};
};

// The number of waits pending on the board for any cause, or -1 if the query fails. Callers must
// tell -1 from 0, as 0 means to ask again.
int pending_waits(int board)
{
    wait_req s{};
    s.main_mask = BRIZEL_WAIT_MAIN_ALL;
    s.board_mask = BRIZEL_WAIT_BOARD_ALL;
    return brizel_qor_ioctl(g_handles[board], BRIZEL_IOCTL_WAIT_STATUS, &s) == BRIZEL_OK
               ? (int)s.count
               : -1;
}

void settle()
{
    // 200 microseconds for the threads just seen waiting to come to rest. It yields instead of
    // sleeping, since a sleep this short can overrun by many times its length.
    int64_t until = floor_now_ns() + 200000;
    while (floor_now_ns() < until)
        std::this_thread::yield();
}

/* Event raised on board 0 until its waiter is back, by the waiter's clock. */
double lib_round(lib_waiter &w)
{
    // Read before the waiter is let go, so that its return cannot slip past the wait_past below.
    uint32_t before = w.done.load();
    w.go.bump();
    int p;
    while ((p = pending_waits(0)) == 0)
        std::this_thread::yield();
    // Besides the waiter, the board's notification wait must be occupied again, so that the event
    // meets an idle library and not one still finishing the last round.
    if (p < 0 || !plxsim_wait_waiters(0, 1, 5000)) {
        fprintf(stderr, "the wait did not become pending\n");
        exit(1);
    }
    settle();
    int64_t t0 = floor_now_ns();
    plxsim_channel_event(0, 1u);
    w.done.wait_past(before);
    // A wait that ended by time-out or cancel is no wake, and its time must not enter the samples.
    if (w.status != BRIZEL_OK || w.req.flags != BRIZEL_WAIT_DONE) {
        fprintf(stderr, "the wait did not end by the event\n");
        exit(1);
    }
    // The waiter stores back before it bumps done, and the mutex inside done makes it visible
    // here. The time this thread needs to wake up is therefore not included.
    return (double)(w.back - t0) / 1000.0;
}

/* The interrupt thread's simulator calls for one event, with no library:
 * the bridge enable, the notification wait and status, the board's enable
 * and status reads and the acknowledging write. */
struct irq_floor {
    PLX_DEVICE_OBJECT dev;
    PLX_NOTIFY_OBJECT note;
    uint8_t *bar2 = nullptr;
    ticket done;
    std::atomic<bool> stop{false};
    int64_t back = 0;
    // Must succeed before run starts, as it fills the device, the notification object and the BAR
    // pointer that run uses without checking.
    bool open(int board)
    {
        PLX_DEVICE_KEY key;
        memset(&key, 0xFF, sizeof key);
        void *va = nullptr;
        PLX_INTERRUPT intr;
        memset(&intr, 0, sizeof intr);
        intr.sources = PLX_INT_PCI_MAIN | PLX_INT_PCI_ABORT | PLX_INT_LOCAL_1 | PLX_INT_DMA_0 |
                       PLX_INT_DMA_1;
        if (PlxPci_DeviceFind(&key, (uint16_t)board) != PLX_STATUS_OK ||
            PlxPci_DeviceOpen(&key, &dev) != PLX_STATUS_OK ||
            PlxPci_PciBarMap(&dev, 2, &va) != PLX_STATUS_OK || !va ||
            PlxPci_NotificationRegisterFor(&dev, &intr, &note) != PLX_STATUS_OK)
            return false;
        bar2 = static_cast<uint8_t *>(va);
        plxsim_bus_write_32(bar2 + 0x10, 1u); /* channel 0's event enabled */
        return true;
    }
    void run()
    {
        PLX_INTERRUPT on;
        memset(&on, 0, sizeof on);
        on.sources = PLX_INT_PCI_MAIN | PLX_INT_PCI_ABORT | PLX_INT_LOCAL_1;
        for (;;) {
            PlxPci_InterruptEnable(&dev, &on);
            // end sets stop before it cancels the notification, so a thread woken by the cancel
            // finds the flag on its next pass and leaves.
            if (stop.load())
                return;
            if (PlxPci_NotificationWait(&dev, &note, PLX_TIMEOUT_INFINITE) != PLX_STATUS_OK)
                continue;
            PLX_INTERRUPT fired;
            memset(&fired, 0, sizeof fired);
            PlxPci_NotificationStatus(&dev, &note, &fired);
            uint32_t enable = plxsim_bus_read_32(bar2 + 0x10);
            uint32_t status = plxsim_bus_read_32(bar2 + 0x08);
            // Keeps the low 24 bits that are both enabled and raised, and acknowledges just those:
            // enable 1 with status 5 gives 1, and bit 2 stays set.
            uint32_t pending = enable & status & 0xFFFFFFu;
            if (pending)
                plxsim_bus_write_32(bar2 + 0x08, pending);
            // Taken after the acknowledging write and before the bump, so the figure ends with the
            // thread's own work and leaves out the hand-over to the measuring thread.
            back = floor_now_ns();
            done.bump();
        }
    }
    void end()
    {
        stop.store(true);
        PlxPci_NotificationCancel(&dev, &note);
    }
};

double floor_round(irq_floor &f)
{
    uint32_t before = f.done.load();
    // The floor's thread must be in its notification wait before the event is raised, or the round
    // would also time the rest of its previous pass.
    if (!plxsim_wait_waiters(kFloorBoard, 1, 5000)) {
        fprintf(stderr, "the floor's thread did not wait\n");
        exit(1);
    }
    settle();
    int64_t t0 = floor_now_ns();
    plxsim_channel_event(kFloorBoard, 1u);
    f.done.wait_past(before);
    return (double)(f.back - t0) / 1000.0;
}

// The load for the storm phases. The gate starts closed, so the threads park as soon as they
// start. They hold a pointer to this object, which must stay in place until stop has joined them.
struct storm {
    gate on;
    storm_counts counts;
    std::vector<std::thread> threads;

    void start()
    {
        for (int b = 1; b <= kStormBoards; b++)
            threads.emplace_back([this, b] { wait_loop(b); });
        for (int r = 0; r < kRaisers; r++)
            threads.emplace_back([this, r] { raise_loop(r, kRaisers); });
        for (int t = 0; t < kRegThreads; t++)
            threads.emplace_back([this, t] { reg_loop(1 + t); });
    }
    void stop()
    {
        on.set(false, true);
        for (std::thread &t : threads)
            t.join();
    }
    void wait_loop(int board)
    {
        while (on.pass()) {
            wait_req req{};
            req.board_mask = BRIZEL_WAIT_BOARD_CHANNEL(0);
            // Short, so that a waiter whose events have ceased soon returns to the gate. At 20000
            // events a second over 30 boards, each board gets one about every 1.5 ms, well inside
            // the 20 ms.
            req.timeout_ms = 20;
            if (brizel_qor_ioctl(g_handles[board], BRIZEL_IOCTL_WAIT_EVENT, &req) == BRIZEL_OK &&
                req.flags == BRIZEL_WAIT_DONE)
                counts.waits++;
        }
    }
    /* Paced by the clock: each raiser owns every `of`-th storm board. */
    void raise_loop(int first, int of)
    {
        // Events this raiser owes per nanosecond: 20000 a second shared by 2 raisers is 0.00001,
        // or 2 events in each 200 microseconds.
        double per_ns = (double)g_rate / of / 1e9;
        while (on.pass()) {
            int64_t t0 = floor_now_ns();
            long done = 0;
            int next = first;
            while (on.is_open()) {
                // What is due is reckoned from the start of the phase and not from the last pass,
                // so a late wake-up is made good: after 1 ms of oversleep, 10 more events go out
                // in one burst.
                long due = (long)((double)(floor_now_ns() - t0) * per_ns);
                for (; done < due; done++) {
                    plxsim_channel_event(1 + next, 1u);
                    counts.raised++;
                    // With 2 raisers and 30 boards, the first takes boards 1, 3, up to 29 and the
                    // second 2, 4, up to 30. They keep to their own boards as long as the number
                    // of raisers divides kStormBoards.
                    next = (next + of) % kStormBoards;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    }
    void reg_loop(int board)
    {
        // The gate is passed once per hundred calls, so a thread may finish up to a hundred after
        // the storm is turned off.
        while (on.pass()) {
            lib_reads(board, 100);
            counts.regs += 100;
            if (g_reg_pause_us > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(g_reg_pause_us));
        }
    }
};

struct wake_figures {
    std::vector<double> lib, flo;
    std::vector<std::vector<double>> calls; /* per kind: microseconds a call, a sample a phase */
};

/* Each kind of the wake's kernel calls, timed on this thread. */
void time_wake_calls(wake_figures &into)
{
    const int n = 20;
    int kinds = floor_wake_call_kinds();
    // The first phase sizes the list; later phases find the size unchanged and add to the samples
    // already there.
    into.calls.resize((size_t)kinds);
    for (int k = 0; k < kinds; k++) {
        int64_t t0 = floor_now_ns();
        floor_wake_call_make(k, n);
        into.calls[(size_t)k].push_back((double)(floor_now_ns() - t0) / n / 1000.0);
    }
}

/* What one wake's kernel calls take together, by the median of each kind. */
double wake_calls_sum(const wake_figures &f)
{
    double sum = 0;
    // Each kind's median counts as often as a wake makes the call: two calls of 3 us and one of 4
    // us add up to 10 us.
    for (size_t k = 0; k < f.calls.size(); k++)
        sum += floor_wake_call_count((int)k) * ratio_quantile(f.calls[k], 0.5);
    return sum;
}

void figure_storm()
{
    int32_t enable = (int32_t)BRIZEL_WAIT_BOARD_CHANNEL(0);
    // Covers the boards whose waits go through the library. The floor's board is left out, because
    // irq_floor enables its event by writing the register itself.
    for (int b = 0; b <= kStormBoards; b++)
        brizel_qor_ioctl(g_handles[b], BRIZEL_IOCTL_EVENT_ENABLE, &enable);
    irq_floor f;
    if (!f.open(kFloorBoard)) {
        fprintf(stderr, "the floor's board did not open\n");
        exit(1);
    }
    std::thread floor_thread([&f] { f.run(); });
    lib_waiter w(g_handles[0]);
    std::thread waiter([&w] { w.run(); });
    storm s;
    s.start();

    std::vector<double> r_lib50, r_lib99, r_flo50, r_flo99, r_rel, events, waits, regs;
    std::vector<double> calls_quiet, calls_storm, r_calls;
    // Five quiet and five storm phases take turns within a run, so that a slow change in the
    // machine touches both alike. With 50 samples a phase, each side gets 250 a run.
    const int phases = 10;
    for (int run = 0; run < g_runs; run++) {
        wake_figures quiet, loud;
        double storm_ns = 0;
        long raised0 = s.counts.raised, waits0 = s.counts.waits, regs0 = s.counts.regs;
        for (int phase = 0; phase < phases; phase++) {
            bool stormy = phase % 2 == 1;
            int64_t t0 = floor_now_ns();
            s.on.set(stormy, false);
            // Longer than the 20 ms time-out of the storm's waits, so after a storm those waits
            // have had time to run out before quiet samples begin; before storm samples it lets
            // the load build up.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            wake_figures &into = stormy ? loud : quiet;
            for (int i = 0; i < g_samples; i++) {
                if (i % 2) {
                    into.lib.push_back(lib_round(w));
                    into.flo.push_back(floor_round(f));
                } else {
                    into.flo.push_back(floor_round(f));
                    into.lib.push_back(lib_round(w));
                }
            }
            // Runs before the gate closes, so that in a storm phase these calls are timed under
            // the same load as the wakes.
            time_wake_calls(into);
            if (stormy) {
                s.on.set(false, false);
                // Covers the time from opening the gate to closing it, including the 30 ms lead,
                // because the counters run during that lead as well. The quiet phases add nothing,
                // so the rates are per second of storm.
                storm_ns += (double)(floor_now_ns() - t0);
            }
        }
        double secs = storm_ns / 1e9;
        double ev = (double)(s.counts.raised - raised0) / secs;
        double wt = (double)(s.counts.waits - waits0) / secs;
        double rg = (double)(s.counts.regs - regs0) / secs;
        double lq50 = ratio_quantile(quiet.lib, 0.5), lq99 = ratio_quantile(quiet.lib, 0.99);
        double ls50 = ratio_quantile(loud.lib, 0.5), ls99 = ratio_quantile(loud.lib, 0.99);
        double fq50 = ratio_quantile(quiet.flo, 0.5), fq99 = ratio_quantile(quiet.flo, 0.99);
        double fs50 = ratio_quantile(loud.flo, 0.5), fs99 = ratio_quantile(loud.flo, 0.99);
        printf("run %d: storm %.0f events/s raised, %.0f storm waits ended/s, %.0f register "
               "IOCTLs/s\n",
               run + 1, ev, wt, rg);
        printf("  library wake us: quiet p50 %.1f p99 %.1f, storm p50 %.1f p99 %.1f "
               "(storm/quiet p50 %.2fx, p99 %.2fx)\n",
               lq50, lq99, ls50, ls99, ls50 / lq50, ls99 / lq99);
        printf("  floor (simulator calls) us: quiet p50 %.1f p99 %.1f, storm p50 %.1f p99 %.1f "
               "(storm/quiet p50 %.2fx, p99 %.2fx)\n",
               fq50, fq99, fs50, fs99, fs50 / fq50, fs99 / fq99);
        if (floor_wake_call_kinds() > 0) {
            printf("  the wake's kernel calls, us a call quiet / storm:");
            for (int k = 0; k < floor_wake_call_kinds(); k++)
                printf("%s %s x%d %.1f / %.1f", k ? ";" : "", floor_wake_call_name(k),
                       floor_wake_call_count(k), ratio_quantile(quiet.calls[(size_t)k], 0.5),
                       ratio_quantile(loud.calls[(size_t)k], 0.5));
            double cq = wake_calls_sum(quiet), cs = wake_calls_sum(loud);
            printf("\n  their sum per wake: quiet %.1f us, storm %.1f us (%.2fx)\n", cq, cs,
                   cs / cq);
            calls_quiet.push_back(cq);
            calls_storm.push_back(cs);
            r_calls.push_back(cs / cq);
        }
        r_lib50.push_back(ls50 / lq50);
        r_lib99.push_back(ls99 / lq99);
        r_flo50.push_back(fs50 / fq50);
        r_flo99.push_back(fs99 / fq99);
        // How much worse the library's slowest wakes fare than the floor's: 3x for the library
        // against 2x for the floor gives 1.5, while 1 means that both suffer alike.
        r_rel.push_back((ls99 / lq99) / (fs99 / fq99));
        events.push_back(ev);
        waits.push_back(wt);
        regs.push_back(rg);
    }
    s.stop();
    // Set before the bump, since the waiter tests stop right after it is let go; it then leaves
    // without starting another wait.
    w.stop.store(true);
    w.go.bump();
    waiter.join();
    f.end();
    floor_thread.join();

    printf("storm: board 0's wake, %d quiet and %d storm samples a run, storm on %d boards with "
           "%d register threads (pause %d us a hundred calls)\n",
           phases / 2 * g_samples, phases / 2 * g_samples, kStormBoards, kRegThreads,
           g_reg_pause_us);
    runs_print("storm events raised per second", events, "");
    runs_print("storm waits ended per second", waits, "");
    runs_print("register IOCTLs per second in the storm", regs, "");
    runs_print("library wake, storm/quiet p50", r_lib50, "x");
    runs_print("library wake, storm/quiet p99", r_lib99, "x");
    runs_print("floor, storm/quiet p50", r_flo50, "x");
    runs_print("floor, storm/quiet p99", r_flo99, "x");
    runs_print("library p99 ratio / floor p99 ratio", r_rel, "x");
    // Empty where the platform names no kinds of kernel call, as on Linux; there would be no
    // median to print.
    if (!calls_quiet.empty()) {
        runs_print("the wake's kernel calls, quiet, us a wake", calls_quiet, "");
        runs_print("the wake's kernel calls, storm, us a wake", calls_storm, "");
        runs_print("the wake's kernel calls, storm/quiet", r_calls, "x");
    }
}

} // namespace

int main(int argc, char **argv)
{
    bool scale = false, storm_fig = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "scale")
            scale = true;
        else if (a == "storm")
            storm_fig = true;
        else if (a == "--runs" && i + 1 < argc)
            g_runs = atoi(argv[++i]);
        else if (a == "--rate" && i + 1 < argc)
            g_rate = atoi(argv[++i]);
        else if (a == "--samples" && i + 1 < argc)
            g_samples = atoi(argv[++i]);
        else if (a == "--threads" && i + 1 < argc)
            g_threads = atoi(argv[++i]);
        else if (a == "--reg-pause-us" && i + 1 < argc)
            g_reg_pause_us = atoi(argv[++i]);
        else {
            fprintf(stderr,
                    "usage: %s [scale] [storm] [--runs N] [--rate EVENTS_PER_S] [--samples N] "
                    "[--threads N] [--reg-pause-us N]\n",
                    argv[0]);
            return 2;
        }
    }
    if (!scale && !storm_fig)
        scale = storm_fig = true;
    // Two samples are the least with which a phase measures in both orders, floor first and
    // library first. Text that atoi cannot read becomes 0 and is turned away here too.
    if (g_runs < 1 || g_rate < 1 || g_samples < 2 || g_threads < 1)
        return 2;

    // All 32 boards are in the simulator before the library initialises, so that the opens below
    // find one for each index.
    plxsim_reset();
    for (int i = 0; i < kBoards; i++)
        plxsim_add_preset(PLXSIM_BRIZEL_9056);
    int st = brizel_qor_init();
    if (st != BRIZEL_OK) {
        fprintf(stderr, "brizel_qor_init: %d\n", st);
        return 1;
    }
    for (int i = 0; i < kBoards; i++) {
        g_handles[i] = brizel_qor_open(i, 1, 1);
        g_floors[i] = floor_for_board((uint16_t)i);
        if (g_handles[i] < 0 || !g_floors[i]) {
            fprintf(stderr, "board %d: open %d\n", i, g_handles[i]);
            return 1;
        }
    }
    printf("%s, %u hardware threads\n", floor_platform(), std::thread::hardware_concurrency());
    if (scale)
        figure_scale();
    /* The floor's board answers its own thread alone. */
    brizel_qor_close(g_handles[kFloorBoard]);
    // Marks the handle as closed, so that the loop at the end does not close it twice. The scale
    // figure has to come first, as it may still use this board.
    g_handles[kFloorBoard] = -1;
    if (storm_fig)
        figure_storm();
    for (int h : g_handles)
        if (h >= 0)
            brizel_qor_close(h);
    return 0;
}
