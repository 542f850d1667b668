/* The library against its floors, side by side in one process: the same
 * work through the library's exports and through the kernel calls it must
 * make, interleaved round by round, medians over the rounds.
 * Usage: brizel_ratio [reg] [scale] [wait] [--rounds N] [--threads N] */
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

// The register figure uses this count as it stands, the scaling figure a tenth of it and the wait
// figure twice it, so the default 101 gives 101, 10 and 202 rounds.
int g_rounds = 101;
// Also the number of simulated boards, since main adds and opens one for each thread; a thread's
// index doubles as its board index.
int g_threads = 8;
// Handles and floors are parallel arrays indexed by board. main fills both before a figure starts
// and the figures only read them, so the worker threads index them without a lock.
std::vector<int> g_handles;
std::vector<floor_reg *> g_floors;

/* The floor maps the board's register BAR through the PLX API itself. */
floor_reg *floor_for_board(uint16_t index)
{
    // A field of all ones in the key matches any device, so the index alone picks the board.
    PLX_DEVICE_KEY key;
    memset(&key, 0xFF, sizeof key);
    PLX_DEVICE_OBJECT dev;
    void *va = nullptr;
    if (PlxPci_DeviceFind(&key, index) != PLX_STATUS_OK ||
        PlxPci_DeviceOpen(&key, &dev) != PLX_STATUS_OK ||
        PlxPci_PciBarMap(&dev, 2, &va) != PLX_STATUS_OK || !va)
        return nullptr;
    // The offset is in bytes from the start of the BAR, hence the cast to char before the
    // addition.
    return floor_reg_create(static_cast<char *>(va) + 0x14);
}

void lib_reads(int board, int n)
{
    // One request is built outside the loop and reused, so its setup is not charged to each call.
    reg_req r{BRIZEL_REG_14, 0, 0};
    for (int i = 0; i < n; i++) {
        // A failing call may return early and would be timed as a fast one, so the first failure
        // ends the whole run.
        if (brizel_qor_ioctl(g_handles[(size_t)board], BRIZEL_IOCTL_REG_READ, &r) != BRIZEL_OK) {
            fprintf(stderr, "REG_READ failed\n");
            exit(1);
        }
    }
}

void floor_reads(int board, int n)
{
    // The volatile store makes the compiler keep each result.
    volatile uint32_t sink = 0;
    for (int i = 0; i < n; i++)
        sink = floor_reg_read(g_floors[(size_t)board], true);
    (void)sink;
}

// The Linux floor_reg_read ignores its flag, so there this does the same work as floor_reads and
// the two columns should agree.
void floor_reads_no_class(int board, int n)
{
    volatile uint32_t sink = 0;
    for (int i = 0; i < n; i++)
        sink = floor_reg_read(g_floors[(size_t)board], false);
    (void)sink;
}

// Times one batch on board 0 from the calling thread and returns the mean. The two clock reads are
// spread over the batch: 400000 ns over 2000 calls gives 200 ns a call.
double per_call_ns(void (*fn)(int, int), int n)
{
    int64_t t0 = floor_now_ns();
    fn(0, n);
    return (double)(floor_now_ns() - t0) / n;
}

void figure_reg()
{
    const int batch = 2000;
    std::vector<double> lib, flo, nc, ratio, ratio_nc;
    lib_reads(0, batch); // warm
    floor_reads(0, batch);
    floor_reads_no_class(0, batch);
    for (int round = 0; round < g_rounds; round++) {
        double a, b, c;
        // The order flips every other round, so neither the library nor the class-free floor
        // always runs first; the full floor stays in the middle.
        if (round % 2) {
            a = per_call_ns(lib_reads, batch);
            b = per_call_ns(floor_reads, batch);
            c = per_call_ns(floor_reads_no_class, batch);
        } else {
            c = per_call_ns(floor_reads_no_class, batch);
            b = per_call_ns(floor_reads, batch);
            a = per_call_ns(lib_reads, batch);
        }
        lib.push_back(a);
        flo.push_back(b);
        nc.push_back(c);
        // Dividing within a round cancels drift that slows both sides alike: rounds of 200 against
        // 100 ns and 300 against 150 ns both give 2.0.
        ratio.push_back(a / b);
        ratio_nc.push_back(a / c);
    }
    printf("register-read IOCTL vs its floor, %d rounds of %d calls\n", g_rounds, batch);
    ratio_print("library REG_READ", lib, "ns");
    ratio_print("floor", flo, "ns");
    ratio_print("floor without the class calls", nc, "ns");
    printf("  vs floor: ratio of medians %.2fx; median of round ratios %.2fx (p10 %.2f .. p90 "
           "%.2f)\n",
           ratio_quantile(lib, 0.5) / ratio_quantile(flo, 0.5), ratio_quantile(ratio, 0.5),
           ratio_quantile(ratio, 0.1), ratio_quantile(ratio, 0.9));
    printf("  vs floor without the class calls: ratio of medians %.2fx; median of round ratios "
           "%.2fx (p10 %.2f .. p90 %.2f)\n",
           ratio_quantile(lib, 0.5) / ratio_quantile(nc, 0.5), ratio_quantile(ratio_nc, 0.5),
           ratio_quantile(ratio_nc, 0.1), ratio_quantile(ratio_nc, 0.9));
}

/* Calls per second of `threads` threads, each on its own board. */
double throughput(void (*fn)(int, int), int threads)
{
    // Each worker looks at the stop flag once per chunk, which keeps that check out of the cost of
    // a single call.
    const int chunk = 500;
    const int64_t span = 150000000; // 150 ms
    // The ready count and the go flag form a start gate: no worker begins until all of them exist,
    // so thread creation stays out of the timed span.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<long> calls((size_t)threads, 0);
    std::vector<std::thread> pool;
    int64_t t0 = 0, t1 = 0;
    std::atomic<bool> stop{false};
    // The index is captured by value because the loop changes it while earlier threads still run;
    // the rest is shared by reference and outlives the threads, which are joined below.
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load())
                std::this_thread::yield();
            // Counted in a local and stored once at the end, so workers do not keep writing
            // neighbouring elements of one array.
            long n = 0;
            // Relaxed order is enough, since the flag publishes no data; the joins make the counts
            // visible to the summing loop.
            while (!stop.load(std::memory_order_relaxed)) {
                fn(t, chunk);
                n += chunk;
            }
            calls[(size_t)t] = n;
        });
    while (ready.load() < threads)
        std::this_thread::yield();
    t0 = floor_now_ns();
    go.store(true);
    while (floor_now_ns() - t0 < span)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.store(true);
    for (auto &th : pool)
        th.join();
    // Read after the joins because workers finish the chunk in hand after stop is set. Those calls
    // are counted, so their time must be too.
    t1 = floor_now_ns();
    long total = 0;
    for (long n : calls)
        total += n;
    // Nanoseconds to seconds: 3000000 calls in 150000000 ns make 20000000 calls per second.
    return (double)total * 1e9 / (double)(t1 - t0);
}

void figure_scale()
{
    // At least five rounds: 101 gives 10, while 40 would give 4 and is raised to 5.
    const int rounds = g_rounds / 10 > 5 ? g_rounds / 10 : 5;
    std::vector<double> l1, ln, f1, fn, lr, fr;
    for (int round = 0; round < rounds; round++) {
        double a = throughput(lib_reads, 1), b = throughput(lib_reads, g_threads);
        // The floor without the class calls, as the library makes them
        // while its interrupt threads hold the class: with them, every call
        // would write the one process-wide class.
        double c = throughput(floor_reads_no_class, 1);
        double d = throughput(floor_reads_no_class, g_threads);
        l1.push_back(a / 1e6);
        ln.push_back(b / 1e6);
        f1.push_back(c / 1e6);
        fn.push_back(d / 1e6);
        // Scaling is the N-thread rate over the one-thread rate of the same round; with 8 threads,
        // perfect scaling would read 8.0.
        lr.push_back(b / a);
        fr.push_back(d / c);
    }
    printf("%d threads on %d boards vs 1 on 1, register reads, %d rounds of 150 ms\n", g_threads,
           g_threads, rounds);
    ratio_print("library, 1 thread", l1, "M/s");
    ratio_print("library, N threads", ln, "M/s");
    ratio_print("library scaling", lr, "x");
    ratio_print("floor w/o class calls, 1 thread", f1, "M/s");
    ratio_print("floor w/o class calls, N threads", fn, "M/s");
    ratio_print("floor scaling", fr, "x");
}

// Returns the count for board 0 under the full masks, or -1 when the status call fails. Being
// nonzero, -1 also ends the polling loop in lib_wait_round, which then reports it.
int pending_waits()
{
    wait_req s{};
    s.main_mask = BRIZEL_WAIT_MAIN_ALL;
    s.board_mask = BRIZEL_WAIT_BOARD_ALL;
    return brizel_qor_ioctl(g_handles[0], BRIZEL_IOCTL_WAIT_STATUS, &s) == BRIZEL_OK
               ? (int)s.count
               : -1;
}


/* Event raised until the waiter is back, by the waiter's own clock. */
double lib_wait_round(lib_waiter &w)
{
    // The count is taken before the waiter is released; taken later, it could already include this
    // round's return, and wait_past would be waiting for one more.
    uint32_t before = w.done.load();
    w.go.bump();
    int p;
    while ((p = pending_waits()) == 0)
        std::this_thread::yield();
    if (p < 0 || !plxsim_wait_waiters(0, 1, 5000)) {
        fprintf(stderr, "the wait did not become pending\n");
        exit(1);
    }
    // A pending wait does not prove that the thread is asleep yet. The 200 us pause gives it time
    // to get there, and floor_relay_round pauses as long, so both sides start alike.
    int64_t settle = floor_now_ns() + 200000;
    while (floor_now_ns() < settle)
        std::this_thread::yield();
    int64_t t0 = floor_now_ns();
    plxsim_channel_event(0, 1u);
    w.done.wait_past(before);
    // The waiter's results are read only once its done count has moved. A wait that ended for
    // another reason would give a meaningless time, so it stops the run.
    if (w.status != BRIZEL_OK || w.req.flags != BRIZEL_WAIT_DONE) {
        fprintf(stderr, "the wait did not end by the event\n");
        exit(1);
    }
    return (double)(w.back - t0) / 1000.0;
}

void figure_wait()
{
    int32_t enable = (int32_t)BRIZEL_WAIT_BOARD_CHANNEL(0);
    brizel_qor_ioctl(g_handles[0], BRIZEL_IOCTL_EVENT_ENABLE, &enable);
    lib_waiter w(g_handles[0]);
    std::thread waiter([&w] { w.run(); });
    // The Linux relay ignores this argument, so both relays run the same path there.
    floor_relay *bare = floor_relay_create(false);
    floor_relay *calls = floor_relay_create(true);
    std::vector<double> lib, rb, rc;
    // The 99th percentile needs more samples than a median: of 202 rounds, about two lie above it.
    const int rounds = g_rounds * 2;
    for (int round = 0; round < rounds; round++) {
        int64_t raised;
        lib.push_back(lib_wait_round(w));
        int64_t back = floor_relay_round(bare, &raised);
        rb.push_back((double)(back - raised) / 1000.0);
        back = floor_relay_round(calls, &raised);
        rc.push_back((double)(back - raised) / 1000.0);
    }
    // Stop is set before the bump, so that the waiter finds it set when it wakes. The join must
    // come before w leaves scope, because the thread holds a reference to it.
    w.stop.store(true);
    w.go.bump();
    waiter.join();
    floor_relay_destroy(bare);
    floor_relay_destroy(calls);
    printf("event raised -> waiter back from WAIT_EVENT, %d rounds\n", rounds);
    ratio_print("library", lib, "us");
    ratio_print("bare relay", rb, "us");
    ratio_print("relay with the wait path's calls", rc, "us");
    printf("  library p99 %.1f us, bare relay p99 %.1f us, relay+calls p99 %.1f us\n",
           ratio_quantile(lib, 0.99), ratio_quantile(rb, 0.99), ratio_quantile(rc, 0.99));
    printf("  vs bare relay: p50 %.2fx, p99 %.2fx; vs relay+calls: p50 %.2fx, p99 %.2fx\n",
           ratio_quantile(lib, 0.5) / ratio_quantile(rb, 0.5),
           ratio_quantile(lib, 0.99) / ratio_quantile(rb, 0.99),
           ratio_quantile(lib, 0.5) / ratio_quantile(rc, 0.5),
           ratio_quantile(lib, 0.99) / ratio_quantile(rc, 0.99));
}

} // namespace

int main(int argc, char **argv)
{
    bool reg = false, scale = false, wait = false;
    for (int i = 1; i < argc; i++) {
        // An option given last without its value matches no branch and ends in the usage message.
        std::string a = argv[i];
        if (a == "reg")
            reg = true;
        else if (a == "scale")
            scale = true;
        else if (a == "wait")
            wait = true;
        else if (a == "--rounds" && i + 1 < argc)
            g_rounds = atoi(argv[++i]);
        else if (a == "--threads" && i + 1 < argc)
            g_threads = atoi(argv[++i]);
        else {
            fprintf(stderr, "usage: %s [reg] [scale] [wait] [--rounds N] [--threads N]\n",
                    argv[0]);
            return 2;
        }
    }
    if (!reg && !scale && !wait)
        reg = scale = wait = true;
    // atoi yields 0 for text that is not a number, so such a value is turned away here too.
    if (g_rounds < 1 || g_threads < 1 || g_threads > 16)
        return 2;

    // The boards have to exist in the simulator before the library starts and before either side
    // looks them up by index.
    plxsim_reset();
    for (int i = 0; i < g_threads; i++)
        plxsim_add_preset(PLXSIM_BRIZEL_9056);
    int st = brizel_qor_init();
    if (st != BRIZEL_OK) {
        fprintf(stderr, "brizel_qor_init: %d\n", st);
        return 1;
    }
    for (int i = 0; i < g_threads; i++) {
        // Both sides are opened with the same index and pushed together, which keeps the handle
        // and the floor of a board at the same position.
        int h = brizel_qor_open(i, 1, 1);
        floor_reg *f = floor_for_board((uint16_t)i);
        if (h < 0 || !f) {
            fprintf(stderr, "board %d: open %d\n", i, h);
            return 1;
        }
        g_handles.push_back(h);
        g_floors.push_back(f);
    }
    printf("%s, %u hardware threads\n", floor_platform(), std::thread::hardware_concurrency());
    if (reg)
        figure_reg();
    if (scale)
        figure_scale();
    if (wait)
        figure_wait();
    for (int h : g_handles)
        brizel_qor_close(h);
    return 0;
}
