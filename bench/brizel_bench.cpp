// Hot paths through the five exports, against one simulated board.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "brizel_qor.h"
#include "sim/plxsim.h"

namespace {

int g_board = -1;

// Register 0x14 is a plain value: reading and modifying it has no side effect
// that would change what later iterations measure.
void BM_IoctlRegRead(benchmark::State &state)
{
    reg_req r{BRIZEL_REG_14, 0, 0};
    for (auto _ : state) {
        int st = brizel_qor_ioctl(g_board, BRIZEL_IOCTL_REG_READ, &r);
        if (st != BRIZEL_OK) {
            state.SkipWithError(("REG_READ: " + std::to_string(st)).c_str());
            break;
        }
        benchmark::DoNotOptimize(r.value);
    }
}
BENCHMARK(BM_IoctlRegRead);

void BM_IoctlRegModify(benchmark::State &state)
{
    uint32_t n = 0;
    for (auto _ : state) {
        reg_req r{BRIZEL_REG_14, n++ & 0xFFu, 0xFFu};
        int st = brizel_qor_ioctl(g_board, BRIZEL_IOCTL_REG_MODIFY, &r);
        if (st != BRIZEL_OK) {
            state.SkipWithError(("REG_MODIFY: " + std::to_string(st)).c_str());
            break;
        }
    }
}
BENCHMARK(BM_IoctlRegModify);

void BM_IoctlEventEnableGet(benchmark::State &state)
{
    for (auto _ : state) {
        // The service writes the setting back into the block.
        int32_t v = BRIZEL_GET;
        int st = brizel_qor_ioctl(g_board, BRIZEL_IOCTL_EVENT_ENABLE, &v);
        if (st != BRIZEL_OK) {
            state.SkipWithError(("EVENT_ENABLE: " + std::to_string(st)).c_str());
            break;
        }
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_IoctlEventEnableGet);

// Argument: the buffer length; 16 cuts the text, 1024 holds all of it.
void BM_InfoRead(benchmark::State &state)
{
    char buf[1024];
    const int len = static_cast<int>(state.range(0));
    for (auto _ : state) {
        int n = brizel_qor_read(BRIZEL_INFO_HANDLE, buf, len);
        if (n <= 0) {
            state.SkipWithError(("read: " + std::to_string(n)).c_str());
            break;
        }
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_InfoRead)->Arg(16)->Arg(1024);

int pending_waits()
{
    wait_req s{};
    s.main_mask = BRIZEL_WAIT_MAIN_ALL;
    s.board_mask = BRIZEL_WAIT_BOARD_ALL;
    return brizel_qor_ioctl(g_board, BRIZEL_IOCTL_WAIT_STATUS, &s) == BRIZEL_OK
               ? static_cast<int>(s.count)
               : -1;
}

// One thread for the whole run, so no thread start-up lies between the rounds.
struct waiter {
    std::atomic<uint32_t> go{0};
    std::atomic<uint32_t> done{0};
    std::atomic<bool> stop{false};
    wait_req req{};
    int status = 0;
    std::chrono::steady_clock::time_point returned;
    std::thread thread;

    void run()
    {
        uint32_t seen = 0;
        for (;;) {
            go.wait(seen);
            seen = go.load();
            if (stop.load())
                return;
            req = wait_req{};
            req.board_mask = BRIZEL_WAIT_BOARD_CHANNEL(0);
            req.timeout_ms = 10000; // a lost wake fails the run instead of hanging it
            status = brizel_qor_ioctl(g_board, BRIZEL_IOCTL_WAIT_EVENT, &req);
            returned = std::chrono::steady_clock::now();
            done.fetch_add(1);
            done.notify_one();
        }
    }
};

// Manual time, so that arming the wait and seeing it pending stay out of the
// figure: it runs from the event raised until this thread sees the wait return.
void BM_WaitWake(benchmark::State &state)
{
    waiter w;
    w.thread = std::thread([&w] { w.run(); });
    double to_return_s = 0;
    const char *error = nullptr;

    for (auto _ : state) {
        const uint32_t before = w.done.load();
        w.go.fetch_add(1);
        w.go.notify_one();
        // The interrupt thread must be back in its notification wait too, so
        // each event meets an idle library.
        int p;
        while ((p = pending_waits()) == 0 && w.done.load() == before)
            std::this_thread::yield();
        if (p <= 0 || !plxsim_wait_waiters(0, 1, 5000)) {
            error = "the wait did not become pending";
            break;
        }

        const auto t0 = std::chrono::steady_clock::now();
        plxsim_channel_event(0, 1u);
        uint32_t now;
        while ((now = w.done.load()) == before)
            w.done.wait(now);
        const auto t1 = std::chrono::steady_clock::now();

        if (w.status != BRIZEL_OK || w.req.flags != BRIZEL_WAIT_DONE ||
            w.req.board_mask != BRIZEL_WAIT_BOARD_CHANNEL(0)) {
            error = "the wait did not end by the event";
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        to_return_s += std::chrono::duration<double>(w.returned - t0).count();
    }

    if (error) {
        // A wait that is still pending ends by cancel, so the thread can leave.
        wait_req c{};
        c.board_mask = BRIZEL_WAIT_BOARD_ALL;
        brizel_qor_ioctl(g_board, BRIZEL_IOCTL_WAIT_CANCEL, &c);
        state.SkipWithError(error);
    }
    w.stop.store(true);
    w.go.fetch_add(1);
    w.go.notify_one();
    w.thread.join();
    state.counters["to_return_us"] =
        benchmark::Counter(to_return_s * 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WaitWake)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    // Keep the library's log out of the current directory unless asked.
    if (!getenv("BRIZEL_QOR_LOG_FILE") && !getenv("BRIZEL_QOR_LOG_DIR")) {
        const char *tmp = getenv("TMPDIR");
        std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/brizel_bench.log";
        setenv("BRIZEL_QOR_LOG_FILE", path.c_str(), 1);
    }

    // One board, whatever PLXSIM_SYSTEM names: the figures must not depend on it.
    plxsim_reset();
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    int st = brizel_qor_init();
    if (st != BRIZEL_OK) {
        fprintf(stderr, "brizel_qor_init: %d %s\n", st, brizel_status_name(st));
        return 1;
    }
    g_board = brizel_qor_open(0, 1, 1);
    if (g_board < 0) {
        fprintf(stderr, "brizel_qor_open: %d %s\n", g_board, brizel_status_name(g_board));
        return 1;
    }
    int32_t enable = static_cast<int32_t>(BRIZEL_WAIT_BOARD_CHANNEL(0));
    st = brizel_qor_ioctl(g_board, BRIZEL_IOCTL_EVENT_ENABLE, &enable);
    if (st != BRIZEL_OK) {
        fprintf(stderr, "EVENT_ENABLE: %d %s\n", st, brizel_status_name(st));
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();
    brizel_qor_close(g_board);
    benchmark::Shutdown();
    return 0;
}
