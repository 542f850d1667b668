// Surprise removal: a board taken off the bus at each step of its life,
// before the load, before its open, open and idle, with waits pending,
// during an event storm, during its close and during the unload. The library
// must survive it: register requests give what the bus gives (all ones),
// every wait ends by its time-out or a cancel, the interrupt thread reports
// only the first failure of each run, close and unload return within the
// bound, and once the board is back a fresh load finds it and works, with
// no thread or handle left behind. Each case prints the times of its closes
// and unloads.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "plx/plx_api.h"
#include "tests/stress/removal/removal_fixture.h"

namespace {

// What a read of each width and space gives, with a status of 0, while the
// board is gone (all ones) and once it is back: a stale mapping still reads
// all ones, while configuration space, reached by the board's location,
// answers from the board that came back.
struct bus_read_case {
    const char *name;
    uint32_t def;
    uint32_t removed;
    uint32_t returned;
};

const bus_read_case removed_reads[] = {
    {"control, 8 bits in BAR2", BRIZEL_REG_CONTROL, 0xFFu, 0xFFu},
    {"register 0x0C, 16 bits in BAR2", BRIZEL_REG_0C, 0xFFFFu, 0xFFFFu},
    {"register 0x04, 32 bits in BAR2", BRIZEL_REG_04, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {"endian descriptor, 8 bits in BAR0", BRIZEL_REG_DEF(0, 1, 0x0C), 0xFFu, 0xFFu},
    {"device ID, 16 bits of configuration", BRIZEL_CFG_DEVICE_ID, 0xFFFFu, 0x9056u},
    {"vendor and device, 32 bits of configuration", BRIZEL_REG_DEF(6, 4, 0x00), 0xFFFFFFFFu,
     0x905610B5u},
};

enum board_state { BOARD_REMOVED, BOARD_RETURNED };

class Removal : public RemovalTest {
protected:
    void check_removed_reads(int slot, board_state state)
    {
        const int h = removal_handle(slot);
        for (const bus_read_case &c : removed_reads) {
            reg_req r{c.def, 0x12345678u, 0};
            EXPECT_EQ(0, lib.ioctl(h, BRIZEL_IOCTL_REG_READ, &r)) << c.name;
            EXPECT_EQ(state == BOARD_REMOVED ? c.removed : c.returned, r.value) << c.name;
        }
        // Stores are dropped on the way: taken, and nothing reads back.
        reg_req w{BRIZEL_REG_0C, 0x1234u, 0};
        EXPECT_EQ(0, lib.ioctl(h, BRIZEL_IOCTL_REG_WRITE, &w));
        reg_req m{BRIZEL_REG_14, 0x00000Fu, 0x0000FFu};
        EXPECT_EQ(0, lib.ioctl(h, BRIZEL_IOCTL_REG_MODIFY, &m));
        reg_req back{BRIZEL_REG_0C, 0, 0};
        EXPECT_EQ(0, lib.ioctl(h, BRIZEL_IOCTL_REG_READ, &back));
        EXPECT_EQ(0xFFFFu, back.value);
    }

    // Once the library found the board gone, a wait comes back at once with
    // -19 and its block untouched, with a time-out or without; nothing stays
    // pending for a cancel to end, and a cancel ends none.
    void check_waits_end(int slot)
    {
        const int h = removal_handle(slot);
        ASSERT_TRUE(removal_eventually([&] { return gone(slot); }))
            << "the library did not find board " << slot << " gone";
        wait_req timed{};
        timed.board_mask = BRIZEL_WAIT_BOARD_CHANNEL(0);
        timed.timeout_ms = 100;
        EXPECT_EQ(BRIZEL_E_NODEV, lib.ioctl(h, BRIZEL_IOCTL_WAIT_EVENT, &timed));
        EXPECT_EQ(0u, timed.flags);
        EXPECT_EQ(BRIZEL_WAIT_BOARD_CHANNEL(0), timed.board_mask);
        EXPECT_EQ(100u, timed.timeout_ms);

        wait_on(slot, BRIZEL_WAIT_MAIN_BOARD, 0, 0);
        waiters.back()->call->finish();
        EXPECT_EQ(BRIZEL_E_NODEV, waiters.back()->status.load()) << "a wait without a time-out";
        waiters.pop_back();
        EXPECT_EQ(0u, pending(slot));
        wait_req cancel{};
        cancel.main_mask = BRIZEL_WAIT_MAIN_ALL;
        EXPECT_EQ(0, lib.ioctl(h, BRIZEL_IOCTL_WAIT_CANCEL, &cancel));
        EXPECT_EQ(0u, cancel.count);
    }

    // The interrupt thread sees the board gone and keeps trying, in pauses.
    void until_thread_retried(int slot, int calls)
    {
        EXPECT_TRUE(removal_eventually([&] { return plxsim_removed_calls(slot) >= calls; }))
            << plxsim_removed_calls(slot) << " calls refused";
    }
};

TEST_F(Removal, BeforeTheLoad)
{
    add_boards(1);
    warm_up();
    plxsim_board_remove(0);
    load(BRIZEL_E_NODEV);
    unload("unload");
    EXPECT_EQ(1, log_lines("No devices loaded."));
    return_and_reload({0});
}

TEST_F(Removal, BeforeTheOpen)
{
    add_boards(1);
    warm_up();
    load(0);
    plxsim_board_remove(0);
    // The open fails with the status of the refused notification request;
    // requests on the board that needs no open still go to the bus.
    EXPECT_EQ(-PLX_STATUS_INVALID_OBJECT, lib.open(0, 0, 1));
    check_removed_reads(0, BOARD_REMOVED);
    unload("unload");
    EXPECT_EQ(1, log_lines("Interrupt notification request failure on device 0."));
    return_and_reload({0});
}

// Board 1 stays and keeps working beside the board that went. The board
// comes back while still open: the library's objects of it stay stale.
TEST_F(Removal, OpenAndIdle)
{
    add_boards(2);
    warm_up();
    load(0);
    ASSERT_EQ(removal_handle(0), lib.open(0, 0, 1));
    ASSERT_EQ(removal_handle(1), lib.open(1, 0, 1));
    ASSERT_EQ(1, plxsim_wait_waiters(0, 1, REMOVAL_PATIENCE_S * 1000));
    plxsim_board_remove(0);
    EXPECT_TRUE(removal_eventually([] { return plxsim_waiters_blocked(0) == 0; }))
        << "the interrupt thread's wait did not return";
    check_removed_reads(0, BOARD_REMOVED);
    check_waits_end(0);
    until_thread_retried(0, 20);

    int32_t enable = 0x000001;
    EXPECT_EQ(0, lib.ioctl(removal_handle(1), BRIZEL_IOCTL_EVENT_ENABLE, &enable));
    wait_on(1, 0, BRIZEL_WAIT_BOARD_CHANNEL(0), 60000);
    ASSERT_TRUE(removal_eventually([&] { return pending(1) == 1; }));
    plxsim_channel_event(1, 0x000001);
    check_waiters_back(BRIZEL_WAIT_DONE, "on the board that stayed");

    plxsim_board_return(0);
    const int refused = plxsim_removed_calls(0);
    until_thread_retried(0, refused + 2);
    check_removed_reads(0, BOARD_RETURNED);
    close(0, "close of the board that went");
    close(1, "close of the board that stayed");
    unload("unload");
    check_thread_reports({0});
    return_and_reload({0});
}

TEST_F(Removal, WithWaitsPending)
{
    add_boards(1);
    warm_up();
    load(0);
    ASSERT_EQ(removal_handle(0), lib.open(0, 0, 1));
    wait_on(0, BRIZEL_WAIT_MAIN_DMA0, 0, 300);
    wait_on(0, 0, BRIZEL_WAIT_BOARD_CHANNEL(7), 1000);
    wait_on(0, BRIZEL_WAIT_MAIN_DMA1, 0, 0);
    wait_on(0, 0, BRIZEL_WAIT_BOARD_CONTROL, 0);
    ASSERT_TRUE(removal_eventually([&] { return pending(0) == 4; }));
    plxsim_board_remove(0);

    // The interrupt thread finds the board gone and ends every wait, those
    // with a time-out as those without, long before their time-outs.
    check_waiters_back(BRIZEL_WAIT_CANCELLED, "with and without a time-out, ended as gone");
    EXPECT_EQ(0u, pending(0));
    EXPECT_TRUE(gone(0));
    close(0, "close");
    unload("unload");
    check_thread_reports({0});
    return_and_reload({0});
}

// An application's whole session on a board pulled while open: the waits,
// the one pending at the pull and the ones after it, come back long before
// their time-outs, the reads give all ones, and the log holds a few framed
// reports, not one per failing call. Each wait's time is printed.
TEST_F(Removal, ASessionOnABoardPulledWhileOpenLogsLittle)
{
    add_boards(1);
    warm_up();
    load(0);
    const int h = removal_handle(0);
    ASSERT_EQ(h, lib.open(0, 0, 1));
    ASSERT_EQ(1, plxsim_wait_waiters(0, 1, REMOVAL_PATIENCE_S * 1000));
    removal_waiter *at_pull = wait_on(0, BRIZEL_WAIT_MAIN_DMA0, 0, 0);
    ASSERT_TRUE(removal_eventually([&] { return pending(0) == 1; }));
    plxsim_board_remove(0);
    note_time("the wait without a time-out pending at the pull", at_pull->call->finish());
    EXPECT_EQ(0, at_pull->status.load());
    EXPECT_EQ(BRIZEL_WAIT_CANCELLED, at_pull->req.flags);

    int32_t enable = 0x000001;
    EXPECT_EQ(-PLX_STATUS_INVALID_OBJECT, lib.ioctl(h, BRIZEL_IOCTL_EVENT_ENABLE, &enable));
    reg_req r{BRIZEL_REG_04, 0, 0};
    EXPECT_EQ(0, lib.ioctl(h, BRIZEL_IOCTL_REG_READ, &r));
    EXPECT_EQ(0xFFFFFFFFu, r.value);
    wait_req w{};
    w.board_mask = BRIZEL_WAIT_BOARD_CHANNEL(0);
    w.timeout_ms = 300;
    int st = 1;
    note_time("a 300 ms wait after the pull",
              bounded_call("the wait after the pull", [&] {
                  st = lib.ioctl(h, BRIZEL_IOCTL_WAIT_EVENT, &w);
              }).finish());
    EXPECT_EQ(BRIZEL_E_NODEV, st);
    removal_waiter *untimed = wait_on(0, BRIZEL_WAIT_MAIN_DMA0, 0, 0);
    note_time("a wait without a time-out after the pull", untimed->call->finish());
    EXPECT_EQ(BRIZEL_E_NODEV, untimed->status.load());
    waiters.clear();
    close(0, "close");
    unload("unload");

    const int framed = log_lines(std::string(40, '=')) / 2;
    printf("removal: session on a pulled board: %d framed reports\n", framed);
    EXPECT_LE(framed, 4) << ts_read_file(log_path);
    EXPECT_EQ(1, log_lines("brizel: Device 0 (PCI bus 1, slot 0, function 0) does not answer"));
    check_thread_reports({0});
    return_and_reload({0});
}

// ---- the storm ----

struct storm_counts {
    std::atomic<bool> stop{false};
    std::atomic<long> ops[2] = {{0}, {0}};
    std::atomic<long> done_after_removal[2] = {{0}, {0}};
    std::atomic<long> refused_after_removal{0};
    std::atomic<bool> removing{false}; // from just before the removal
    std::atomic<bool> removed{false};  // from just after it
    std::atomic<long> bad{0};
    std::mutex mu;
    std::string first_bad;
    void fail(const std::string &what)
    {
        if (bad++ == 0) {
            std::lock_guard<std::mutex> lk(mu);
            first_bad = what;
        }
    }
};

struct storm_worker_args {
    ts_lib *lib;
    storm_counts *counts;
    int index;
};

// Waits, register reads and writes, cancels and status on both boards. A
// read of board 0 gives its own value or, once it is gone, all ones; board 1
// gives its own throughout.
void storm_worker(void *arg)
{
    auto *a = static_cast<storm_worker_args *>(arg);
    storm_counts &c = *a->counts;
    uint32_t seed = 0x9E3779B9u * (uint32_t)(a->index + 1);
    while (!c.stop.load()) {
        seed = seed * 1664525u + 1013904223u;
        const int slot = (int)((seed >> 28) & 1u);
        const int h = removal_handle(slot);
        const bool was_removed = c.removed.load();
        switch ((seed >> 24) % 5) {
        case 0:
        case 1: {
            wait_req w{};
            w.board_mask = 0xFFu;
            w.main_mask = (seed >> 16) & 1u ? BRIZEL_WAIT_MAIN_BOARD : 0u;
            w.timeout_ms = 1 + (seed >> 8) % 20;
            const int st = a->lib->ioctl(h, BRIZEL_IOCTL_WAIT_EVENT, &w);
            // Refused only on the board that went, once it was going: looked at
            // after the wait, as the library may find the board gone before
            // the removal is marked done.
            if (st == BRIZEL_E_NODEV && slot == 0 && c.removing.load())
                c.refused_after_removal++;
            else if (st != 0)
                c.fail("a wait on board " + std::to_string(slot) + " was refused with " +
                       std::to_string(st));
            else if (w.flags != BRIZEL_WAIT_DONE && w.flags != BRIZEL_WAIT_TIMEOUT &&
                     w.flags != BRIZEL_WAIT_CANCELLED)
                c.fail("a wait ended with flags " + std::to_string(w.flags));
            else if (w.flags == BRIZEL_WAIT_DONE && was_removed)
                c.done_after_removal[slot]++;
            break;
        }
        case 2: {
            reg_req r{BRIZEL_REG_04, 0, 0};
            int st = a->lib->ioctl(h, BRIZEL_IOCTL_REG_READ, &r);
            bool ok = st == 0 && (r.value == removal_reg04(slot) ||
                                  (slot == 0 && c.removing.load() && r.value == 0xFFFFFFFFu));
            if (!ok)
                c.fail("board " + std::to_string(slot) + " read " + std::to_string(r.value) +
                       " with status " + std::to_string(st));
            break;
        }
        case 3: {
            reg_req r{BRIZEL_REG_0C, seed & 0xFFFFu, 0};
            if (a->lib->ioctl(h, BRIZEL_IOCTL_REG_WRITE, &r) != 0)
                c.fail("a register write was refused");
            break;
        }
        default: {
            wait_req w{};
            w.board_mask = 0xFFu;
            int code = (seed >> 12) & 1u ? BRIZEL_IOCTL_WAIT_CANCEL : BRIZEL_IOCTL_WAIT_STATUS;
            if (a->lib->ioctl(h, code, &w) != 0)
                c.fail("a cancel or status was refused");
            break;
        }
        }
        c.ops[slot]++;
    }
}

// Board-side events of every kind on both boards, a thousand batches a
// second at most.
void storm_raiser(void *arg)
{
    auto *c = static_cast<storm_counts *>(arg);
    uint32_t seed = 12345;
    while (!c->stop.load()) {
        for (int k = 0; k < 16; ++k) {
            seed = seed * 1664525u + 1013904223u;
            int d = (int)((seed >> 28) & 1u);
            switch ((seed >> 20) % 4) {
            case 0: plxsim_channel_event(d, 1u << ((seed >> 8) % 8)); break;
            case 1: plxsim_control_event(d); break;
            case 2: plxsim_fire(d, PLX_INT_DMA_0); break;
            default: plxsim_fire(d, PLX_INT_LOCAL_1); break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST_F(Removal, DuringAnEventStorm)
{
    enum { WORKERS = 4, OPS_BEFORE = 400, OPS_AFTER = 400 };
    add_boards(2);
    warm_up();
    load(0);
    for (int slot = 0; slot < 2; ++slot) {
        ASSERT_EQ(removal_handle(slot), lib.open(slot, 1, 1));
        int32_t enable = 0x0000FF;
        ASSERT_EQ(0, lib.ioctl(removal_handle(slot), BRIZEL_IOCTL_EVENT_ENABLE, &enable));
        plxsim_periodic(slot, 0x0000FF, 1);
    }
    storm_counts counts;
    std::vector<storm_worker_args> args;
    for (int i = 0; i < WORKERS; ++i)
        args.push_back(storm_worker_args{&lib, &counts, i});
    std::vector<ts_thread *> threads;
    threads.push_back(ts_thread_start(storm_raiser, &counts));
    for (storm_worker_args &a : args)
        threads.push_back(ts_thread_start(storm_worker, &a));
    for (ts_thread *t : threads)
        ASSERT_NE(nullptr, t);

    EXPECT_TRUE(removal_eventually([&] { return counts.ops[0] >= OPS_BEFORE; }));
    counts.removing = true;
    plxsim_board_remove(0);
    counts.removed = true;
    const long at_removal[2] = {counts.ops[0].load(), counts.ops[1].load()};
    EXPECT_TRUE(removal_eventually([&] {
        return counts.ops[0] >= at_removal[0] + OPS_AFTER &&
               counts.ops[1] >= at_removal[1] + OPS_AFTER && counts.done_after_removal[1] > 0 &&
               counts.refused_after_removal > 0 && plxsim_removed_calls(0) >= 10;
    })) << "operations after the removal: " << counts.ops[0] - at_removal[0] << " on board 0, "
        << counts.ops[1] - at_removal[1] << " on board 1, " << counts.done_after_removal[1]
        << " waits done on board 1";
    counts.stop = true;
    int64_t stop_ms = bounded_call("the storm's threads", [&] {
                          for (ts_thread *t : threads)
                              ts_thread_join(t);
                      }).finish();
    note_time("end of the storm", stop_ms);
    EXPECT_EQ(0, counts.bad.load()) << "first: " << counts.first_bad;
    plxsim_periodic(PLXSIM_ANY_DEVICE, 0, 0);
    // A decode pass already under way when the board went reads all ones and
    // may end waits that came after as done: one pass at most.
    printf("removal: storm: %ld operations on board 0 (%ld after its removal, %ld waits done "
           "then, %ld refused), %ld on board 1 (%ld waits done after the removal)\n",
           counts.ops[0].load(), counts.ops[0].load() - at_removal[0],
           counts.done_after_removal[0].load(), counts.refused_after_removal.load(),
           counts.ops[1].load(), counts.done_after_removal[1].load());

    EXPECT_EQ(0u, pending(0));
    EXPECT_EQ(0u, pending(1));
    close(0, "close of the board that went");
    close(1, "close of the board that stayed");
    unload("unload");
    check_thread_reports({0});
    return_and_reload({0});
}

// ---- an application that keeps driving a pulled board ----

struct drive_args {
    ts_lib *lib;
    bool keep_open;
    int index;
    std::atomic<bool> *stop;
    std::atomic<long> *ops;
};

// What an application's worker does to its board, on and on: settings,
// register and configuration reads, waits with and without a time-out,
// cancels; or, with no handle, opens that fail. The results are not the
// point here, the log they leave is.
void drive_pulled_board(void *arg)
{
    auto *a = static_cast<drive_args *>(arg);
    const int h = removal_handle(0);
    uint32_t seed = 0x2545F491u * (uint32_t)(a->index + 1);
    while (!a->stop->load()) {
        seed = seed * 1664525u + 1013904223u;
        if (!a->keep_open) {
            const int opened = a->lib->open(0, 1, 1);
            if (opened > 0)
                a->lib->close(opened);
            ++*a->ops;
            continue;
        }
        switch ((seed >> 24) % 5) {
        case 0: {
            int32_t enable = (int32_t)((seed >> 8) & 0xFFu);
            a->lib->ioctl(h, BRIZEL_IOCTL_EVENT_ENABLE, &enable);
            break;
        }
        case 1: {
            reg_req r{BRIZEL_REG_04, 0, 0};
            a->lib->ioctl(h, BRIZEL_IOCTL_REG_READ, &r);
            break;
        }
        case 2: {
            reg_req r{BRIZEL_REG_DEF(BRIZEL_SPACE_PCI_CFG, 4, (seed >> 8) & 0xFCu), 0, 0};
            a->lib->ioctl(h, BRIZEL_IOCTL_REG_READ, &r);
            break;
        }
        case 3: {
            wait_req w{};
            w.board_mask = BRIZEL_WAIT_BOARD_CHANNEL(0);
            w.timeout_ms = 20;
            a->lib->ioctl(h, BRIZEL_IOCTL_WAIT_EVENT, &w);
            break;
        }
        default: {
            wait_req w{};
            w.main_mask = BRIZEL_WAIT_MAIN_ALL;
            a->lib->ioctl(h, BRIZEL_IOCTL_WAIT_CANCEL, &w);
            break;
        }
        }
        ++*a->ops;
    }
}

struct drive_case {
    const char *name;
    bool keep_open;
};

// Many workers driving a board that went away fill no disk: each kit call's
// failures are reported once per run. BRIZEL_REMOVAL_DRIVE_S sets how long
// (default 2 s); docs/testing.md has the figures of longer runs.
TEST_F(Removal, WorkersDrivingAPulledBoardLeaveASmallLog)
{
    enum { WORKERS = 16, LOG_LIMIT = 64 * 1024 };
    const char *knob = getenv("BRIZEL_REMOVAL_DRIVE_S");
    const int seconds = knob && atoi(knob) > 0 ? atoi(knob) : 2;
    const drive_case cases[] = {
        {"a handle kept open", true},
        {"every open failing", false},
    };
    add_boards(1);
    warm_up();
    for (const drive_case &c : cases) {
        SCOPED_TRACE(c.name);
        load(0);
        if (c.keep_open) {
            ASSERT_EQ(removal_handle(0), lib.open(0, 1, 1));
            ASSERT_EQ(1, plxsim_wait_waiters(0, 1, REMOVAL_PATIENCE_S * 1000));
        }
        plxsim_board_remove(0);
        std::atomic<bool> stop{false};
        std::atomic<long> ops{0};
        std::vector<drive_args> args;
        for (int i = 0; i < WORKERS; ++i)
            args.push_back(drive_args{&lib, c.keep_open, i, &stop, &ops});
        std::vector<ts_thread *> threads;
        for (drive_args &a : args)
            threads.push_back(ts_thread_start(drive_pulled_board, &a));
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        stop = true;
        note_time("the workers' end", bounded_call("the workers", [&] {
                                          for (ts_thread *t : threads)
                                              ts_thread_join(t);
                                      }).finish());
        if (c.keep_open)
            close(0, "close");
        unload("unload");
        const size_t bytes = ts_read_file(log_path).size();
        printf("removal: %d workers driving a pulled board for %d s, %s: %zu bytes of log, %ld "
               "requests\n",
               WORKERS, seconds, c.name, bytes, ops.load());
        EXPECT_LE(bytes, (size_t)LOG_LIMIT);
        EXPECT_GT(ops.load(), 0);
        check_thread_reports({0});
        plxsim_board_return(0);
    }
    return_and_reload({0});
}

// ---- during close and unload ----

// A moment inside a close or an unload, as the simulator and the waiters
// see it.
enum moment { FIRST_RESET_WRITE, WAITS_ENDED, NOTIFICATION_CANCELLED, FIRST_BAR_UNMAPPED };

struct removal_point {
    const char *name;
    moment when;
};

class RemovalDuring : public RemovalTest {
protected:
    enum { CYCLES = 3 };

    // Loaded, board 0 open, two waits pending without a time-out.
    void prepare()
    {
        load(0);
        ASSERT_EQ(removal_handle(0), lib.open(0, 0, 1));
        ASSERT_EQ(1, plxsim_wait_waiters(0, 1, REMOVAL_PATIENCE_S * 1000));
        wait_on(0, BRIZEL_WAIT_MAIN_DMA0, 0, 0);
        wait_on(0, 0, BRIZEL_WAIT_BOARD_CHANNEL(5), 0);
        ASSERT_TRUE(removal_eventually([&] { return pending(0) == 2; }));
    }

    bool reached(moment when, int writes_before) const
    {
        switch (when) {
        case FIRST_RESET_WRITE: return plxsim_board_write_count(0, 0) > writes_before;
        case WAITS_ENDED: return waiters[0]->returned.load();
        case NOTIFICATION_CANCELLED: return plxsim_notifications_armed(0) == 0;
        case FIRST_BAR_UNMAPPED: return plxsim_mapped_bars(0) < 2;
        }
        return true;
    }

    // Starts `body`, removes board 0 at `point`, and waits for the end.
    // True when the removal came while the body still ran.
    bool remove_at(const removal_point &point, const std::string &what, std::function<void()> body)
    {
        const int writes = plxsim_board_write_count(0, 0);
        bounded_call call(what, std::move(body));
        // Polled without a pause: the moment passes quickly.
        const int64_t until = removal_now_ms() + REMOVAL_PATIENCE_S * 1000;
        while (!reached(point.when, writes) && removal_now_ms() < until)
            std::this_thread::yield();
        EXPECT_TRUE(reached(point.when, writes)) << point.name;
        bool inside = !call.returned();
        plxsim_board_remove(0);
        note_time(what, call.finish());
        return inside;
    }
};

const removal_point close_points[] = {
    {"at the reset's first write", FIRST_RESET_WRITE},
    {"as it stops the interrupt thread", NOTIFICATION_CANCELLED},
};

const removal_point unload_points[] = {
    {"as it ends the waits", WAITS_ENDED},
    {"as it stops the interrupt thread", NOTIFICATION_CANCELLED},
    {"as it unmaps the BARs", FIRST_BAR_UNMAPPED},
};

TEST_F(RemovalDuring, Close)
{
    add_boards(1);
    warm_up();
    for (const removal_point &p : close_points) {
        int inside = 0;
        for (int cycle = 0; cycle < CYCLES; ++cycle) {
            SCOPED_TRACE(std::string(p.name) + ", cycle " + std::to_string(cycle + 1));
            prepare();
            int st = 1;
            inside += remove_at(p, std::string("close ") + p.name,
                                [&] { st = lib.close(removal_handle(0)); });
            EXPECT_EQ(0, st);
            check_waiters_back(BRIZEL_WAIT_CANCELLED, "ended by the close");
            EXPECT_EQ(0, plxsim_waiters_blocked(0));
            unload("unload");
            check_thread_reports({0});
            plxsim_board_return(0);
            if (HasFailure()) return;
        }
        printf("removal: close %s: %d of %d removals came inside it\n", p.name, inside, CYCLES);
    }
    return_and_reload({0});
}

TEST_F(RemovalDuring, Unload)
{
    add_boards(1);
    warm_up();
    for (const removal_point &p : unload_points) {
        int inside = 0;
        for (int cycle = 0; cycle < CYCLES; ++cycle) {
            SCOPED_TRACE(std::string(p.name) + ", cycle " + std::to_string(cycle + 1));
            prepare();
            inside += remove_at(p, std::string("unload ") + p.name, [&] { ts_lib_unload(&lib); });
            lib_loaded = false;
            check_waiters_back(BRIZEL_WAIT_CANCELLED, "ended by the unload");
            check_thread_reports({0});
            plxsim_board_return(0);
            if (HasFailure()) return;
        }
        printf("removal: unload %s: %d of %d removals came inside it\n", p.name, inside, CYCLES);
    }
    return_and_reload({0});
}

} // namespace
