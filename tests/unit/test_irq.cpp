// The interrupt service: users and the thread's start and stop, decoding of
// notifications into wake passes, failures of the kit's calls, and the
// bridge check.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/registry.h"
#include "driver/wait.h"
#include "os/os_fault.h"
#include "os/os_irq.h"
#include "os/os_reg.h"
#include "os/os_sem.h"
#include "os/os_time.h"
#include "sim/plxsim.h"
#include "tests/unit/fixture/board_fixture.h"
#include "tests/unit/reg_board.h"
#include "tests/unit/wait_thread.h"

namespace {

const int BOARD = 0; // the simulated device's index

bool block_is_clear(const dev_data *dev)
{
    static const irq_notify_block zero{};
    return memcmp(&dev->irq, &zero, sizeof zero) == 0;
}

bool report_has(const std::vector<std::string> &lines, const std::string &message,
                const std::string &function)
{
    int at = rb_find(lines, message);
    if (at < 0 || at + 1 >= (int)lines.size()) return false;
    if (lines[at + 1] != "Function: " + function + "()") return false;
    const std::string tail = " in os_irq";
    for (size_t i = at; i < lines.size(); i++)
        if (lines[i].rfind("Source: line ", 0) == 0)
            return lines[i].size() > tail.size() &&
                   lines[i].compare(lines[i].size() - tail.size(), tail.size(), tail) == 0;
    return false;
}

// Whether the trace holds a call of this kind that returned this status.
bool traced(int call, int32_t status)
{
    plxsim_trace_entry e;
    for (int i = 0; plxsim_trace_get(i, &e); i++)
        if (e.call == call && e.status == status) return true;
    return false;
}

bool join_all(std::vector<std::unique_ptr<waiter>> &ws)
{
    for (auto &w : ws)
        if (!w->join()) return false;
    return true;
}

// The bounded stop polls with 1 ms sleeps; yielding keeps its test short
// where the thread is known never to end. Set once the service runs: the
// thread start polls with the same sleeps, and a loaded machine may not run
// the new thread within its polls made short.
void fast_sleep(uint32_t) { std::this_thread::yield(); }

dev_data *g_stopping = nullptr;

// Where the thread is to end: a poll of the stop waits until it has, with a
// generous bound, so the library's own bound never decides the test. Other
// sleeps sleep.
void until_stop_settles(uint32_t ms)
{
    for (int i = 0; i < 20000; i++) {
        if (__atomic_load_n(&g_stopping->irq_state, __ATOMIC_ACQUIRE) != IRQ_STOPPING) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class IrqTest : public testing::Test {
protected:
    dev_data *dev = nullptr;

    void SetUp() override
    {
        os_time_start();
        plxsim_reset();
        plxsim_add_preset(PLXSIM_BRIZEL_9056);
        dev = tf_attach(BOARD);
        ASSERT_NE(dev, nullptr);
    }
    void TearDown() override
    {
        plxsim_fault_clear();
        os_fault_clear_all();
        os_time_set_sleep(nullptr);
        if (dev) {
            wait_cancel_all(dev);
            tf_detach(dev);
        }
    }

    // Starts the service and returns once the thread sleeps in the kit's wait.
    void start_service()
    {
        ASSERT_EQ(irq_enable(dev, 0), 0);
        ASSERT_EQ(plxsim_wait_waiters(BOARD, 1, 10000), 1);
    }

    // Starts waits and returns once all of them are on the list.
    void start_waits(std::vector<std::unique_ptr<waiter>> &ws,
                     const std::vector<std::pair<uint32_t, uint32_t>> &masks)
    {
        uint32_t before = pending(dev);
        for (auto &m : masks) {
            ws.push_back(std::make_unique<waiter>());
            ws.back()->start(dev, m.first, m.second);
        }
        uint32_t want = before + (uint32_t)masks.size();
        ASSERT_TRUE(eventually([&] { return pending(dev) == want; }));
    }

    void enable_channels(uint32_t channels)
    {
        os_reg_mem_write_32(dev, dev->reg_event_enable, channels);
    }
};

TEST_F(IrqTest, OnlyUserZeroIsAccepted)
{
    plxsim_trace_clear();
    EXPECT_EQ(irq_enable(dev, 1), BRIZEL_E_INVAL);
    irq_disable(dev, 1);
    EXPECT_EQ(dev->irq_users, 0u);
    EXPECT_EQ(dev->irq_state, IRQ_IDLE);
    EXPECT_EQ(plxsim_trace_count(), 0);
}

TEST_F(IrqTest, ThreadStartsOnceAndStopsAtTheLastDisableThroughTheCancel)
{
    plxsim_trace_clear();
    start_service();
    EXPECT_EQ(irq_enable(dev, 0), 0);
    EXPECT_EQ(rb_trace_calls(PLXSIM_NOTIFICATION_REGISTER_FOR), 1);
    EXPECT_EQ(plxsim_notifications_armed(BOARD), 1);
    EXPECT_EQ(dev->irq_state, IRQ_RUNNING);
    EXPECT_EQ(plxsim_bridge_enables(BOARD), 0x07);

    rb_capture_begin();
    irq_disable(dev, 0);
    std::vector<std::string> lines = rb_capture_end();
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_EQ(rb_trace_calls(PLXSIM_NOTIFICATION_CANCEL), 1);
    EXPECT_EQ(plxsim_waiters_blocked(BOARD), 0);
    EXPECT_EQ(plxsim_notifications_armed(BOARD), 0);
    EXPECT_EQ(plxsim_bridge_enables(BOARD), 0);
    EXPECT_EQ(dev->irq_state, IRQ_IDLE);
    EXPECT_EQ(dev->irq_users, 0u);
    EXPECT_TRUE(block_is_clear(dev));

    // The next first user starts a new thread.
    start_service();
    irq_disable(dev, 0);
    EXPECT_TRUE(block_is_clear(dev));
}

struct source_case {
    const char *name;
    void (*raise)(dev_data *);
    uint32_t first_main; // what a wait on every main event but spurious gets
};

TEST_F(IrqTest, EveryNotificationWakesMainIrqAndOnlyTheLocalOneRunsTheBoard)
{
    const source_case cases[] = {
        // The library never enables the DMA sources: only a fire reaches it.
        {"DMA 0", [](dev_data *) { plxsim_fire(BOARD, PLX_INT_DMA_0); }, 0x03},
        {"DMA 1", [](dev_data *) { plxsim_fire(BOARD, PLX_INT_DMA_1); }, 0x05},
        {"PCI main", [](dev_data *) { plxsim_pci_interrupt(BOARD, 0); }, 0x11},
        {"PCI abort", [](dev_data *) { plxsim_pci_interrupt(BOARD, 1); }, 0x11},
        {"channel event",
         [](dev_data *d) {
             os_reg_mem_write_32(d, d->reg_event_enable, 0x4);
             plxsim_channel_event(BOARD, 0x4);
         },
         0x09},
    };
    start_service();
    for (const source_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<waiter>> ws;
        // A board routine run without a board event would end the third.
        start_waits(ws, {{0x01, 0}, {0x1F, 0}, {0x20, 0}});
        c.raise(dev);
        ASSERT_TRUE(ws[0]->join());
        ASSERT_TRUE(ws[1]->join());
        for (int i = 0; i < 2; i++) EXPECT_EQ(ws[i]->req.flags, BRIZEL_WAIT_DONE);
        EXPECT_EQ(ws[0]->req.main_mask, 0x01u);
        EXPECT_EQ(ws[1]->req.main_mask, c.first_main);
        // Both returned, so the decode that woke them is over.
        EXPECT_EQ(pending(dev), 1u);
        EXPECT_EQ(wait_cancel_all(dev), 1);
        ASSERT_TRUE(join_all(ws));
    }
    irq_disable(dev, 0);
}

TEST_F(IrqTest, DmaAndLocalInOneNotificationWakeInDecodeOrder)
{
    start_service();
    enable_channels(0x1);
    std::vector<std::unique_ptr<waiter>> ws;
    // Each wait ends with the earliest pass it matches.
    start_waits(ws, {{0x10, 0}, {0x02, 0x1}, {0x08, 0x1}, {0x08, 0}});

    // The thread stops in the decode of a first notification while both
    // sources fire, so that the next notification shows both.
    int statuses = rb_trace_calls(PLXSIM_NOTIFICATION_STATUS);
    dev_reg_lock(dev);
    plxsim_pci_interrupt(BOARD, 0);
    EXPECT_TRUE(eventually([&] { return rb_trace_calls(PLXSIM_NOTIFICATION_STATUS) > statuses; }));
    plxsim_fire(BOARD, PLX_INT_DMA_0);
    plxsim_channel_event(BOARD, 0x1);
    dev_reg_unlock(dev);
    ASSERT_TRUE(join_all(ws));

    EXPECT_EQ(ws[0]->req.main_mask, 0x10u);
    EXPECT_EQ(ws[1]->req.main_mask, 0x02u); // 0x03 before the board's pass
    EXPECT_EQ(ws[1]->req.board_mask, 0u);
    EXPECT_EQ(ws[2]->req.main_mask, 0u); // the board's pass before 0x09
    EXPECT_EQ(ws[2]->req.board_mask, 0x1u);
    EXPECT_EQ(ws[3]->req.main_mask, 0x08u);
    for (auto &w : ws) EXPECT_EQ(w->req.flags, BRIZEL_WAIT_DONE);
    uint32_t status = plxsim_board_reg(BOARD, BRIZEL_REG_DEF_OFFSET(BRIZEL_REG_EVENT_STATUS));
    EXPECT_EQ(status & 0x1u, 0u); // acknowledged
    irq_disable(dev, 0);
}

TEST_F(IrqTest, BoardInterruptWithoutBoardEventIsSpurious)
{
    start_service();
    enable_channels(0x1);
    std::vector<std::unique_ptr<waiter>> ws;
    start_waits(ws, {{0x28, 0}, {0, 0x1}});

    // The event is gone again by the time the board routine looks.
    int statuses = rb_trace_calls(PLXSIM_NOTIFICATION_STATUS);
    dev_reg_lock(dev);
    plxsim_channel_event(BOARD, 0x1);
    EXPECT_TRUE(eventually([&] { return rb_trace_calls(PLXSIM_NOTIFICATION_STATUS) > statuses; }));
    os_reg_mem_write_32(nullptr, dev->reg_event_status, 0x1);
    plxsim_board_write_count(BOARD, 1);
    dev_reg_unlock(dev);
    ASSERT_TRUE(ws[0]->join());

    EXPECT_EQ(ws[0]->req.flags, BRIZEL_WAIT_DONE);
    EXPECT_EQ(ws[0]->req.main_mask, 0x20u);
    EXPECT_EQ(pending(dev), 1u); // no board event was reported
    EXPECT_EQ(plxsim_board_write_count(BOARD, 1), 0);
    irq_disable(dev, 0);
}

struct kit_failure_case {
    const char *name;
    int call;
    const char *message;
    const char *function;
    // Runs the path that makes the call; returns what the tested operation returned.
    int32_t (*run)(dev_data *);
    int32_t status;
};

// Starts the service with a failure of the thread's wait or status call set;
// 0 when the thread reported it and went on to serve the next notification.
int32_t serve_after_failure(dev_data *dev, int call)
{
    int32_t status = irq_enable(dev, 0);
    if (status != 0) return status;
    waiter w;
    w.start(dev, 0x01, 0);
    if (!eventually([&] { return pending(dev) == 1; })) return 1;
    if (call == PLXSIM_NOTIFICATION_STATUS) plxsim_pci_interrupt(BOARD, 0);
    if (!eventually([&] { return traced(call, PLX_STATUS_FAILED); })) return 2;
    // Back in the kit's wait, so past its report.
    if (plxsim_wait_waiters(BOARD, 1, 10000) != 1) return 3;
    plxsim_pci_interrupt(BOARD, 0);
    if (!w.join()) return 4;
    return w.req.flags == BRIZEL_WAIT_DONE && w.req.main_mask == 0x01 ? 0 : 5;
}

TEST_F(IrqTest, KitFailuresAreReportedWithTheirMessages)
{
    const kit_failure_case cases[] = {
        {"register", PLXSIM_NOTIFICATION_REGISTER_FOR,
         "Interrupt notification request failure on device 0.", "PlxPci_NotificationRegisterFor",
         [](dev_data *d) {
             int32_t st = irq_enable(d, 0);
             // Nothing is left behind but the user's bit, which the close clears.
             EXPECT_TRUE(block_is_clear(d));
             EXPECT_EQ(d->irq_state, IRQ_IDLE);
             EXPECT_EQ(d->irq_users, 1u);
             EXPECT_EQ(plxsim_notifications_armed(BOARD), 0);
             irq_disable(d, 0);
             EXPECT_EQ(d->irq_users, 0u);
             return st;
         },
         -513},
        {"wait", PLXSIM_NOTIFICATION_WAIT, "Notification wait failure on device 0.",
         "PlxPci_NotificationWait",
         [](dev_data *d) { return serve_after_failure(d, PLXSIM_NOTIFICATION_WAIT); }, 0},
        {"status", PLXSIM_NOTIFICATION_STATUS, "Notification status failure on device 0.",
         "PlxPci_NotificationStatus",
         [](dev_data *d) { return serve_after_failure(d, PLXSIM_NOTIFICATION_STATUS); }, 0},
        {"bridge enable", PLXSIM_INTERRUPT_ENABLE, "Interrupt enable failure on device 0.",
         "PlxPci_InterruptEnable", [](dev_data *d) { return irq_bridge_enable(d); }, -513},
        {"bridge disable", PLXSIM_INTERRUPT_DISABLE, "Interrupt disable failure on device 0.",
         "PlxPci_InterruptDisable", [](dev_data *d) { return irq_bridge_disable_all(d); },
         -513},
        {"local disable", PLXSIM_INTERRUPT_DISABLE,
         "Local interrupt disable failure on device 0.", "PlxPci_InterruptDisable",
         [](dev_data *d) { return irq_local_disable(d); }, -513},
        {"local enable", PLXSIM_INTERRUPT_ENABLE, "Local interrupt enable failure on device 0.",
         "PlxPci_InterruptEnable", [](dev_data *d) { return irq_local_enable(d); }, -513},
    };
    for (const kit_failure_case &c : cases) {
        SCOPED_TRACE(c.name);
        plxsim_trace_clear();
        plxsim_fault(c.call, BOARD, PLX_STATUS_FAILED, 1);
        rb_capture_begin();
        int32_t status = c.run(dev);
        std::vector<std::string> lines = rb_capture_end();
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(report_has(lines, c.message, c.function));
        irq_disable(dev, 0);
        plxsim_fault_clear();
    }
}

TEST_F(IrqTest, LocalDisableAndEnableTouchOnlyTheLocalSource)
{
    start_service();
    EXPECT_EQ(irq_local_disable(dev), 0);
    EXPECT_EQ(plxsim_bridge_enables(BOARD), 0x03);
    EXPECT_EQ(irq_local_enable(dev), 0);
    EXPECT_EQ(plxsim_bridge_enables(BOARD), 0x07);
    irq_disable(dev, 0);
}

struct start_failure_case {
    const char *name;
    int point;
    int registrations; // registrations the failed start made
};

TEST_F(IrqTest, FailedStartLeavesNothingBehind)
{
    const start_failure_case cases[] = {
        {"signal creation", OS_FAULT_CREATE_SEMAPHORE, 0},
        {"thread creation", OS_FAULT_BEGIN_THREAD, 1},
    };
    for (const start_failure_case &c : cases) {
        SCOPED_TRACE(c.name);
        plxsim_trace_clear();
        os_fault_set(c.point, 1);
        rb_capture_begin();
        int32_t status = irq_enable(dev, 0);
        rb_capture_end();
        EXPECT_LT(status, 0);
        EXPECT_EQ(rb_trace_calls(PLXSIM_NOTIFICATION_REGISTER_FOR), c.registrations);
        EXPECT_EQ(rb_trace_calls(PLXSIM_NOTIFICATION_CANCEL), c.registrations);
        EXPECT_EQ(plxsim_notifications_armed(BOARD), 0);
        EXPECT_TRUE(block_is_clear(dev));
        EXPECT_EQ(dev->irq_state, IRQ_IDLE);
        irq_disable(dev, 0);
        os_fault_clear_all();
    }
    // A later start works.
    start_service();
    irq_disable(dev, 0);
}

TEST_F(IrqTest, FailedCancelStopsWithABoundAndKeepsTheThreadKnown)
{
    start_service();
    os_time_set_sleep(fast_sleep);
    plxsim_fault(PLXSIM_NOTIFICATION_CANCEL, BOARD, PLX_STATUS_FAILED, 1);
    rb_capture_begin();
    irq_disable(dev, 0);
    std::vector<std::string> lines = rb_capture_end();
    EXPECT_TRUE(report_has(lines, "Interrupt notification calcel failure on index 0.",
                           "PlxPci_NotificationCancel"));
    EXPECT_TRUE(report_has(lines, "Interrupt thread did not end on device 0.", "irq_thread_stop"));
    // The thread still sleeps in the kit's wait: its block stays, sources off.
    EXPECT_EQ(plxsim_waiters_blocked(BOARD), 1);
    EXPECT_EQ(dev->irq_state, IRQ_STUCK);
    EXPECT_EQ(dev->irq.registered, 1);
    EXPECT_EQ(plxsim_bridge_enables(BOARD), 0);

    // A retried close finishes the stop.
    g_stopping = dev;
    os_time_set_sleep(until_stop_settles);
    irq_disable(dev, 0);
    EXPECT_EQ(plxsim_waiters_blocked(BOARD), 0);
    EXPECT_EQ(dev->irq_state, IRQ_IDLE);
    EXPECT_TRUE(block_is_clear(dev));
}

TEST_F(IrqTest, NextOpenEndsAThreadWhoseStopTimedOut)
{
    start_service();
    os_time_set_sleep(fast_sleep);
    plxsim_fault(PLXSIM_NOTIFICATION_CANCEL, BOARD, PLX_STATUS_FAILED, 1);
    rb_capture_begin();
    irq_disable(dev, 0);
    rb_capture_end();
    ASSERT_EQ(dev->irq_state, IRQ_STUCK);

    g_stopping = dev;
    os_time_set_sleep(until_stop_settles);
    start_service();
    EXPECT_EQ(plxsim_waiters_blocked(BOARD), 1);
    EXPECT_EQ(plxsim_notifications_armed(BOARD), 1);
    waiter w;
    w.start(dev, 0x01, 0);
    ASSERT_TRUE(eventually([&] { return pending(dev) == 1; }));
    plxsim_pci_interrupt(BOARD, 0);
    ASSERT_TRUE(w.join());
    EXPECT_EQ(w.req.flags, BRIZEL_WAIT_DONE);
    irq_disable(dev, 0);
    EXPECT_TRUE(block_is_clear(dev));
}

TEST_F(IrqTest, DetachOfAnOpenBoardStopsTheThreadFirst)
{
    start_service();
    rb_capture_begin();
    tf_detach(dev);
    std::vector<std::string> lines = rb_capture_end();
    dev = nullptr;
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_EQ(plxsim_waiters_blocked(BOARD), 0);
    EXPECT_EQ(plxsim_notifications_armed(BOARD), 0);
    EXPECT_EQ(plxsim_bridge_enables(BOARD), 0);
}

TEST_F(IrqTest, DetachLeavesTheStateOfAThreadThatDidNotEnd)
{
    start_service();
    os_time_set_sleep(fast_sleep);
    plxsim_fault(PLXSIM_NOTIFICATION_CANCEL, BOARD, PLX_STATUS_FAILED, 1);
    rb_capture_begin();
    irq_detach(dev);
    rb_capture_end();
    EXPECT_EQ(dev->irq_state, IRQ_STUCK);
    EXPECT_EQ(dev->irq.registered, 1);
    EXPECT_EQ(dev->irq_users, 1u);
    EXPECT_EQ(plxsim_waiters_blocked(BOARD), 1);

    g_stopping = dev;
    os_time_set_sleep(until_stop_settles);
    irq_detach(dev);
    EXPECT_EQ(plxsim_waiters_blocked(BOARD), 0);
    EXPECT_EQ(dev->irq_state, IRQ_DETACHED);
    EXPECT_EQ(dev->irq_users, 0u);
    EXPECT_TRUE(block_is_clear(dev));
}

// A thread whose stop gave up ends late, and a teardown meets it between
// the release of its end signal and its last store of the state (the stall
// point holds it there); the teardown's wait on the end signal fails too,
// as a kernel wait may. The teardown must neither wait for the thread
// without a bound nor free what it still touches: it keeps the record and
// says so, and the thread's last store lands in memory that is still the
// record's. A later teardown then releases everything.
TEST_F(IrqTest, ATeardownMeetingTheThreadAtItsEndKeepsTheRecord)
{
    start_service();
    os_time_set_sleep(fast_sleep);
    plxsim_fault(PLXSIM_NOTIFICATION_CANCEL, BOARD, PLX_STATUS_FAILED, PLXSIM_ALWAYS);
    rb_capture_begin();
    irq_disable(dev, 0);
    rb_capture_end();
    ASSERT_EQ(dev->irq_state, IRQ_STUCK);

    // The thread leaves its wait for a notification (the give-up disabled the
    // bridge's sources, so it comes around them) and stops at its end.
    os_fault_set(OS_FAULT_IRQ_END_STALL, OS_FAULT_ALWAYS);
    plxsim_fire(BOARD, PLX_INT_PCI_MAIN);
    ASSERT_TRUE(eventually([] { return os_fault_calls(OS_FAULT_IRQ_END_STALL) >= 1; }));

    // What the unload does: detach, then close and free unless kept.
    std::atomic<bool> returned{false};
    irq_release release = IRQ_RELEASED;
    dev_data *record = dev;
    os_fault_set_nth(OS_FAULT_SEM_WAIT, 1);
    rb_capture_begin();
    std::thread teardown([&] {
        release = zmr_init_dev_destroy(record);
        if (release == IRQ_RELEASED) {
            os_dev_close(record);
            zmr_dev_data_destroy(&record);
            dev = nullptr;
        }
        returned = true;
    });
    const bool in_time = eventually([&] { return returned.load(); });
    os_fault_clear_all(); // lets the thread go, whatever the teardown did
    teardown.join();
    std::vector<std::string> lines = rb_capture_end();
    ASSERT_TRUE(in_time) << "the teardown waited for a thread held at its end";
    ASSERT_EQ(release, IRQ_KEPT) << "the record was freed under the thread";

    EXPECT_TRUE(rb_has_line(lines, "brizel: Device 0 stays open and in memory: its interrupt "
                                   "thread did not end."));
    EXPECT_EQ(plxsim_mapped_bars(BOARD), 2) << "the kept record's mappings were released";
    ASSERT_TRUE(eventually([this] {
        return __atomic_load_n(&dev->irq_state, __ATOMIC_ACQUIRE) == IRQ_ENDED;
    }));

    plxsim_fault_clear();
    EXPECT_EQ(zmr_init_dev_destroy(dev), IRQ_RELEASED);
    EXPECT_EQ(plxsim_mapped_bars(BOARD), 0);
    os_dev_close(dev);
    zmr_dev_data_destroy(&dev);
}

// A stop that comes while the thread is in a decode pass: the thread's
// re-enable on its way out lands after the stop's disable, so the stop
// disables the sources once more.
TEST_F(IrqTest, AStopDuringADecodePassLeavesNoSourceEnabled)
{
    start_service();
    int statuses = rb_trace_calls(PLXSIM_NOTIFICATION_STATUS);
    dev_reg_lock(dev);
    plxsim_pci_interrupt(BOARD, 0);
    // The thread has the notification and waits for the register lock.
    ASSERT_TRUE(eventually([&] { return rb_trace_calls(PLXSIM_NOTIFICATION_STATUS) > statuses; }));
    // What the last close does before the stop, then the stop itself.
    dev->irq_users = 0;
    ASSERT_EQ(irq_bridge_disable_all_locked(dev), 0);
    int cancels = rb_trace_calls(PLXSIM_NOTIFICATION_CANCEL);
    std::thread stopper([this] { irq_thread_stop(dev); });
    bool cancelled =
        eventually([&] { return rb_trace_calls(PLXSIM_NOTIFICATION_CANCEL) > cancels; });
    dev_reg_unlock(dev);
    stopper.join();
    ASSERT_TRUE(cancelled);

    EXPECT_EQ(plxsim_bridge_enables(BOARD), 0);
    EXPECT_EQ(plxsim_waiters_blocked(BOARD), 0);
    EXPECT_EQ(plxsim_notifications_armed(BOARD), 0);
    EXPECT_TRUE(block_is_clear(dev));
    // The thread's last enable came before the final disable.
    plxsim_trace_entry e;
    int last_enable = -1, last_disable = -1;
    for (int i = 0; plxsim_trace_get(i, &e); i++) {
        if (e.call == PLXSIM_INTERRUPT_ENABLE) last_enable = i;
        if (e.call == PLXSIM_INTERRUPT_DISABLE && e.arg1 == 1) last_disable = i;
    }
    EXPECT_LT(last_enable, last_disable);
}

// The pauses the interrupt thread asked for, in order; the test thread's
// own polls wait for the state a stop waits for.
std::mutex g_pause_lock;
std::vector<uint32_t> g_pauses;
std::thread::id g_test_thread;

void record_pause(uint32_t ms)
{
    if (std::this_thread::get_id() == g_test_thread) {
        until_stop_settles(ms);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(g_pause_lock);
        g_pauses.push_back(ms);
    }
    std::this_thread::yield();
}

size_t pauses()
{
    std::lock_guard<std::mutex> hold(g_pause_lock);
    return g_pauses.size();
}

struct persistent_case {
    const char *name;
    int call;
    const char *message;
    const char *recovered;
};

// A kit call of the thread that keeps failing: the first failure of a run is
// reported, the retries pause longer each time up to 100 ms, the recovery is
// logged once with the count, a new run is reported again, and a stop during
// a run still ends the thread.
TEST_F(IrqTest, AKitCallThatKeepsFailingIsReportedOncePerRunAndRetriedWithPauses)
{
    const persistent_case cases[] = {
        {"wait", PLXSIM_NOTIFICATION_WAIT, "Notification wait failure on device 0.",
         "brizel: PlxPci_NotificationWait on device 0 works again after "},
        {"status", PLXSIM_NOTIFICATION_STATUS, "Notification status failure on device 0.",
         "brizel: PlxPci_NotificationStatus on device 0 works again after "},
    };
    g_test_thread = std::this_thread::get_id();
    g_stopping = dev;
    os_time_set_sleep(record_pause);
    enable_channels(0x1);
    for (const persistent_case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> hold(g_pause_lock);
            g_pauses.clear();
        }
        // The status case fails on a level the board keeps asserting, so
        // every cycle gets a notification at once.
        bool level = c.call == PLXSIM_NOTIFICATION_STATUS;
        auto raise = [&] {
            if (level) plxsim_channel_event(BOARD, 0x1);
            else plxsim_pci_interrupt(BOARD, 0);
        };
        plxsim_fault(c.call, BOARD, PLX_STATUS_FAILED, PLXSIM_ALWAYS);
        rb_capture_begin();
        ASSERT_EQ(irq_enable(dev, 0), 0);
        if (level) raise();
        bool failed_long = eventually([] { return pauses() >= 10; });

        // Mended: the next call succeeds and says so.
        plxsim_fault_clear();
        if (!level) {
            EXPECT_EQ(plxsim_wait_waiters(BOARD, 1, 10000), 1);
            raise();
        }
        // Back in the wait: past the decode and the recovery line.
        EXPECT_EQ(plxsim_wait_waiters(BOARD, 1, 10000), 1);

        // A second run, stopped while it lasts.
        int failures = 0;
        plxsim_trace_entry e;
        for (int i = 0; plxsim_trace_get(i, &e); i++)
            failures += e.call == c.call && e.status == PLX_STATUS_FAILED;
        plxsim_fault(c.call, BOARD, PLX_STATUS_FAILED, PLXSIM_ALWAYS);
        raise();
        EXPECT_TRUE(eventually([&] {
            int n = 0;
            plxsim_trace_entry t;
            for (int i = 0; plxsim_trace_get(i, &t); i++)
                n += t.call == c.call && t.status == PLX_STATUS_FAILED;
            return n >= failures + 3;
        }));
        irq_disable(dev, 0);
        std::vector<std::string> lines = rb_capture_end();
        plxsim_fault_clear();
        ASSERT_TRUE(failed_long);

        EXPECT_EQ(dev->irq_state, IRQ_IDLE);
        EXPECT_EQ(plxsim_waiters_blocked(BOARD), 0);
        EXPECT_TRUE(block_is_clear(dev));
        EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(c.message)), 2);
        EXPECT_TRUE(report_has(lines, c.message, std::string("PlxPci_Notification") +
                                                     (level ? "Status" : "Wait")));
        int recovered = 0;
        for (const std::string &l : lines)
            if (l.rfind(c.recovered, 0) == 0) {
                recovered++;
                EXPECT_GE(atoi(l.c_str() + strlen(c.recovered)), 10) << l;
                EXPECT_EQ(l.substr(l.size() - 10), " failures.") << l;
            }
        EXPECT_EQ(recovered, 1);
        std::lock_guard<std::mutex> hold(g_pause_lock);
        ASSERT_GE(g_pauses.size(), 10u);
        const uint32_t growing[] = {2, 4, 8, 16, 32, 64, 100, 100};
        for (size_t i = 0; i < 8; i++) EXPECT_EQ(g_pauses[i], growing[i]) << i;
        for (uint32_t ms : g_pauses) EXPECT_LE(ms, 100u);
        if (level) os_reg_mem_write_32(dev, dev->reg_event_status, 0x1);
    }
}

// The cycle's bridge enable, failing while the kit's wait still works (a
// notification per cycle): reported at the first failure of a run and when
// it works again, not once per cycle.
TEST_F(IrqTest, ABridgeEnableThatKeepsFailingIsReportedOncePerRun)
{
    start_service();
    auto enables = [](int32_t status) {
        int n = 0;
        plxsim_trace_entry e;
        for (int i = 0; plxsim_trace_get(i, &e); i++)
            n += e.call == PLXSIM_INTERRUPT_ENABLE && e.status == status;
        return n;
    };
    plxsim_fault(PLXSIM_INTERRUPT_ENABLE, BOARD, PLX_STATUS_FAILED, PLXSIM_ALWAYS);
    rb_capture_begin();
    const int cycles = 5;
    for (int i = 0; i < cycles; i++) {
        plxsim_fire(BOARD, PLX_INT_PCI_MAIN);
        ASSERT_TRUE(eventually([&] { return enables(PLX_STATUS_FAILED) > i; }));
        ASSERT_EQ(plxsim_wait_waiters(BOARD, 1, 10000), 1);
    }
    plxsim_fault_clear();
    int worked = enables(PLX_STATUS_OK);
    plxsim_fire(BOARD, PLX_INT_PCI_MAIN);
    ASSERT_TRUE(eventually([&] { return enables(PLX_STATUS_OK) > worked; }));
    ASSERT_EQ(plxsim_wait_waiters(BOARD, 1, 10000), 1);
    irq_disable(dev, 0);
    std::vector<std::string> lines = rb_capture_end();

    const std::string message = "Interrupt enable failure on device 0.";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), message), 1);
    EXPECT_TRUE(report_has(lines, message, "PlxPci_InterruptEnable"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "brizel: PlxPci_InterruptEnable on device 0 works again after " +
                             std::to_string(cycles) + " failures."),
              1);
    EXPECT_TRUE(block_is_clear(dev));
}

struct bridge_case {
    uint16_t device_id;
    int32_t status;
};

TEST_F(IrqTest, EndianInitAcceptsOnlyKnownBridges)
{
    const bridge_case cases[] = {
        {0x9056, 0}, {0x906E, 0}, {0x9080, 0}, {0x9656, 0},
        {0x9054, BRIZEL_E_OPNOTSUPP}, {0x0000, BRIZEL_E_OPNOTSUPP},
    };
    uint32_t ids = plxsim_config_read(BOARD, 0);
    volatile uint8_t *endian = static_cast<uint8_t *>(dev->bar[0].user_addr) + 0x0C;
    for (const bridge_case &c : cases) {
        SCOPED_TRACE(c.device_id);
        plxsim_config_write(BOARD, 0, ((uint32_t)c.device_id << 16) | (ids & 0xFFFFu));
        os_reg_mem_write_8(dev, endian, 0xA5);
        ASSERT_EQ(plxsim_bridge_reg8(BOARD, 0x0C), 0xA5);
        rb_capture_begin();
        EXPECT_EQ(zmr_endian_init(dev), c.status);
        std::vector<std::string> lines = rb_capture_end();
        if (c.status == 0) {
            EXPECT_EQ(plxsim_bridge_reg8(BOARD, 0x0C), 0);
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_EQ(plxsim_bridge_reg8(BOARD, 0x0C), 0xA5);
            char hex[8];
            snprintf(hex, sizeof hex, "%04X", c.device_id);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_GT(rb_numbered(lines[0], std::string("zmr_endian_init: PLX device not supported: 0x") +
                                                hex + ")"),
                      0);
        }
    }
    plxsim_config_write(BOARD, 0, ids);
}

} // namespace
