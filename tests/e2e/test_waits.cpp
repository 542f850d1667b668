// Waits woken by the board's interrupts through the bridge's notifications.
#include <atomic>
#include <cstring>
#include <thread>

#include "plx/plx_api.h"
#include "tests/e2e/e2e_fixture.h"

namespace {

// Builds a request whose other fields are zero, as the wait service requires. The default of 20
// seconds lets a missed wake-up end as a time-out that fails the test, where an unlimited wait
// would hang it.
wait_req make_wait(uint32_t main_mask, uint32_t board_mask, uint32_t timeout_ms = 20000)
{
    wait_req w{};
    w.main_mask = main_mask;
    w.board_mask = board_mask;
    w.timeout_ms = timeout_ms;
    return w;
}

// A wait run on a thread of its own through the exports.
struct pending_wait {
    // The library fills this record from the waiting thread, so it may be read only after join().
    wait_req req{};
    // Starts as neither 0 nor a negative error, so a wait that did not run cannot pass as a
    // success.
    int status = 1;
    // Destroying a std::thread that is still joinable ends the program, so a started wait must be
    // joined before it goes out of scope.
    std::thread thread;
    void start(ts_lib *lib, int handle, wait_req w)
    {
        req = w;
        // The thread keeps the address of this object, which therefore must not move or be
        // destroyed until join().
        thread = std::thread([this, lib, handle] {
            status = lib->ioctl(handle, BRIZEL_IOCTL_WAIT_EVENT, &req);
        });
    }
    void join()
    {
        if (thread.joinable())
            thread.join();
    }
};

// Loads two boards and opens the first one shared, so that tests can add further opens or work
// with a second board. The interrupt service of board 0 is running when a test body starts.
class WaitTest : public LibTest {
protected:
    int h = BOARD0;
    void SetUp() override
    {
        LibTest::SetUp();
        init_with_boards(2);
        ASSERT_EQ(BOARD0, lib.open(0, 1, 1));
    }
    void TearDown() override
    {
        // Skipped for tests that unload the library themselves to read its log.
        if (lib.handle) {
            EXPECT_EQ(0, lib.close(BOARD0));
        }
        LibTest::TearDown();
    }
    // Pending waits on the handle that meet the masks.
    uint32_t pending(int handle, uint32_t main_mask, uint32_t board_mask)
    {
        wait_req s = make_wait(main_mask, board_mask);
        EXPECT_EQ(0, ioctl(handle, BRIZEL_IOCTL_WAIT_STATUS, &s));
        return s.count;
    }
    // Blocks until n waits meeting every mask are pending; generous bound.
    bool until_pending(int handle, uint32_t n)
    {
        for (int i = 0; i < 20000; ++i) {
            if (pending(handle, 0xFFFFFFFF, 0xFFFFFFFF) >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Takes the mask by value because the service writes its result back into the block. A failed
    // ASSERT here leaves just this helper; the calling test goes on.
    void enable(int handle, int32_t mask)
    {
        ASSERT_EQ(0, ioctl(handle, BRIZEL_IOCTL_EVENT_ENABLE, &mask));
    }
};

// Channels 0 and 2 are enabled and waited for, and channels 0 and 1 fire. Pending 0x3 and enabled
// 0x5 have only 0x1 in common, so the wait reports 0x1, and the flag of channel 1 stays set on the
// board.
TEST_F(WaitTest, ChannelEventsWakeWithTheEnabledPendingBits)
{
    enable(h, 0x000005);
    pending_wait w;
    w.start(&lib, h, make_wait(0, 0x000005));
    ASSERT_TRUE(until_pending(h, 1));
    plxsim_channel_event(0, 0x000003); // channel 1 is not enabled
    w.join();
    EXPECT_EQ(0, w.status);
    EXPECT_EQ(BRIZEL_WAIT_DONE, w.req.flags);
    EXPECT_EQ(0x1u, w.req.board_mask);
    EXPECT_EQ(0u, w.req.main_mask);
    EXPECT_EQ(0x2u, plxsim_board_reg(0, 0x08) & 0xFFFFFF); // only enabled flags acknowledged
}

// One event source, the masks that wait for it and the masks expected back. The lambdas capture
// nothing, which lets them convert to the plain function pointer.
struct source_case {
    const char *name;
    uint32_t main_mask, board_mask;
    void (*raise)();
    uint32_t main_out, board_out;
};

TEST_F(WaitTest, EachSourceEndsItsWaits)
{
    // Channel 0 and the control event are enabled once for the whole table.
    enable(h, 0x1000001);
    // A wait gets back just the bits it asked for: the channel event ends a wait on
    // BRIZEL_WAIT_MAIN_BOARD with a board mask of 0. The last row depends on the earlier ones
    // having been acknowledged, since a local interrupt counts as spurious when no enabled flag is
    // pending.
    const source_case cases[] = {
        {"control event", 0, BRIZEL_WAIT_BOARD_CONTROL, [] { plxsim_control_event(0); }, 0,
         BRIZEL_WAIT_BOARD_CONTROL},
        {"DMA 0 done", BRIZEL_WAIT_MAIN_DMA0, 0, [] { plxsim_fire(0, PLX_INT_DMA_0); }, BRIZEL_WAIT_MAIN_DMA0, 0},
        {"DMA 1 done", BRIZEL_WAIT_MAIN_DMA1, 0, [] { plxsim_fire(0, PLX_INT_DMA_1); }, BRIZEL_WAIT_MAIN_DMA1, 0},
        {"PCI main", BRIZEL_WAIT_MAIN_OTHER, 0, [] { plxsim_pci_interrupt(0, 0); }, BRIZEL_WAIT_MAIN_OTHER, 0},
        {"PCI abort", BRIZEL_WAIT_MAIN_OTHER, 0, [] { plxsim_pci_interrupt(0, 1); }, BRIZEL_WAIT_MAIN_OTHER, 0},
        {"board interrupt", BRIZEL_WAIT_MAIN_BOARD, 0, [] { plxsim_channel_event(0, 1); },
         BRIZEL_WAIT_MAIN_BOARD, 0},
        {"any notification", BRIZEL_WAIT_MAIN_IRQ, 0, [] { plxsim_fire(0, PLX_INT_DMA_1); }, BRIZEL_WAIT_MAIN_IRQ, 0},
        {"spurious board interrupt", BRIZEL_WAIT_MAIN_SPURIOUS, 0, [] { plxsim_fire(0, PLX_INT_LOCAL_1); },
         BRIZEL_WAIT_MAIN_SPURIOUS, 0},
    };
    for (const source_case &c : cases) {
        pending_wait w;
        w.start(&lib, h, make_wait(c.main_mask, c.board_mask));
        ASSERT_TRUE(until_pending(h, 1)) << c.name;
        c.raise();
        w.join();
        EXPECT_EQ(0, w.status) << c.name;
        EXPECT_EQ(BRIZEL_WAIT_DONE, w.req.flags) << c.name;
        EXPECT_EQ(c.main_out, w.req.main_mask) << c.name;
        EXPECT_EQ(c.board_out, w.req.board_mask) << c.name;
    }
}

struct settings_case {
    const char *name;
    int code;
    int32_t value;
};

// The control flag is write-1-to-clear: a settings service that wrote it back
// as read would acknowledge a control event the interrupt routine never saw.
// One latched while the control event is off counts once it is enabled.
TEST_F(WaitTest, APendingControlEventSurvivesEverySettingsService)
{
    // The three rows that turn the control event on may end the wait by themselves; for the others
    // it takes the enable that follows.
    const settings_case cases[] = {
        {"time count", BRIZEL_IOCTL_TIME_COUNT, 5},
        {"time ms", BRIZEL_IOCTL_TIME_MS, 1},
        {"time us", BRIZEL_IOCTL_TIME_US, 300},
        {"channel enables only", BRIZEL_IOCTL_EVENT_ENABLE, 0x000003},
        {"event enable with control", BRIZEL_IOCTL_EVENT_ENABLE, 0x1000000},
        {"event enable read", BRIZEL_IOCTL_EVENT_ENABLE, -1},
        {"mode bit 0", BRIZEL_IOCTL_CONTROL_BIT7, 0},
        {"mode bit 1", BRIZEL_IOCTL_CONTROL_BIT7, 1},
    };
    for (const settings_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Turns the control event off again, since the previous row ended with it on; otherwise
        // the new event would be handled at once instead of staying latched.
        enable(h, 0);
        plxsim_control_event(0);
        // Mask 0x48 covers the flag in bit 3 and the enable in bit 6, so 0x08 means latched but
        // not enabled.
        ASSERT_EQ(0x08u, plxsim_board_reg(0, 0x00) & 0x48);
        pending_wait w;
        w.start(&lib, h, make_wait(0, BRIZEL_WAIT_BOARD_CONTROL));
        ASSERT_TRUE(until_pending(h, 1));

        int32_t v = c.value;
        EXPECT_EQ(0, ioctl(h, c.code, &v));
        // With the flag still latched, this enable brings the interrupt that ends the wait. Had
        // the service above cleared the flag, the wait would run into its time-out.
        enable(h, 0x1000000);
        w.join();
        EXPECT_EQ(0, w.status);
        EXPECT_EQ(BRIZEL_WAIT_DONE, w.req.flags);
        EXPECT_EQ(BRIZEL_WAIT_BOARD_CONTROL, w.req.board_mask);
        // Acknowledged by the interrupt routine, and by nothing else.
        EXPECT_EQ(0x40u, plxsim_board_reg(0, 0x00) & 0x48);
    }
}

TEST_F(WaitTest, WakePassesOfOneNotificationRunInOrder)
{
    // A pending, enabled channel event whose interrupt the bridge holds back:
    // the service's re-enable of the local interrupt fails once. The
    // interrupt thread first makes its own enable and blocks, or that enable
    // would meet the fault, or let the event in early.
    ASSERT_EQ(1, plxsim_wait_waiters(0, 1, 20000));
    plxsim_channel_event(0, 0x000001);
    // Armed after the event and used up by the next bridge enable for this device, which is the
    // one made by the service below.
    plxsim_fault(PLXSIM_INTERRUPT_ENABLE, 0, 513, 1);
    int32_t mask = 0x000001;
    // The bridge's status 513 comes back negated. The channel enable has reached the board by
    // then, so the event is both pending and enabled and lacks only an interrupt.
    ASSERT_EQ(-513, ioctl(h, BRIZEL_IOCTL_EVENT_ENABLE, &mask));
    // Main first: the DMA pass (0x03) comes before the board's own pass.
    // Each wait pending before the next starts: their threads would
    // otherwise register them in any order.
    pending_wait dma_first, board_first, only_general;
    dma_first.start(&lib, h, make_wait(BRIZEL_WAIT_MAIN_DMA0 | BRIZEL_WAIT_MAIN_BOARD, 0x1));
    ASSERT_TRUE(until_pending(h, 1));
    // The board's pass (channel 0) comes before the general pass (0x09).
    board_first.start(&lib, h, make_wait(BRIZEL_WAIT_MAIN_BOARD, 0x1));
    ASSERT_TRUE(until_pending(h, 2));
    only_general.start(&lib, h, make_wait(BRIZEL_WAIT_MAIN_BOARD, 0));
    ASSERT_TRUE(until_pending(h, 3));
    // One notification carries both sources, so the order seen below is that of the passes and not
    // of two interrupts.
    plxsim_fire(0, PLX_INT_DMA_0 | PLX_INT_LOCAL_1);
    dma_first.join();
    board_first.join();
    only_general.join();
    // A wait ends in the first pass that meets its masks and reports the bits of that pass alone.
    // This one also asked for channel 0 and the general board bit, yet returns just DMA 0. The
    // second skips the DMA pass and ends on channel 0 without the general bit, which is left for
    // the third.
    EXPECT_EQ(BRIZEL_WAIT_MAIN_DMA0, dma_first.req.main_mask);
    EXPECT_EQ(0u, dma_first.req.board_mask);
    EXPECT_EQ(0u, board_first.req.main_mask);
    EXPECT_EQ(0x1u, board_first.req.board_mask);
    EXPECT_EQ(BRIZEL_WAIT_MAIN_BOARD, only_general.req.main_mask);
}

// One interrupt handles the channel events and leaves the control event pending. Both waits must
// still end, which takes a further interrupt for the control event.
TEST_F(WaitTest, ControlEventStaysPendingBehindChannelEvents)
{
    enable(h, 0x1000001);
    pending_wait channel, control;
    channel.start(&lib, h, make_wait(0, 0x000001));
    control.start(&lib, h, make_wait(0, BRIZEL_WAIT_BOARD_CONTROL));
    ASSERT_TRUE(until_pending(h, 2));
    // Both pending when the one interrupt comes.
    plxsim_board_reg_set(0, 0x08, 0x000001);
    // The old value is merged in to keep the enable in bit 6; without it the control event would
    // not count.
    plxsim_board_reg_set(0, 0x00, plxsim_board_reg(0, 0x00) | 0x08);
    plxsim_fire(0, PLX_INT_LOCAL_1);
    channel.join();
    control.join();
    EXPECT_EQ(0x1u, channel.req.board_mask);
    EXPECT_EQ(BRIZEL_WAIT_BOARD_CONTROL, control.req.board_mask);
    EXPECT_EQ(0u, plxsim_board_reg(0, 0x00) & 0x08); // acknowledged on the later interrupt
    // Acknowledging the flag must keep the rest of the register: the enable in bit 6 is still on
    // and bit 7 still off.
    EXPECT_EQ(0x40u, plxsim_board_reg(0, 0x00) & 0xC0);
}

TEST_F(WaitTest, TimeoutReportsElapsedTime)
{
    // Main bit 0x40 is accepted as a mask, but nothing in this test raises it, so the wait can end
    // just by its time-out.
    wait_req w = make_wait(0x40, 0, 150);
    EXPECT_EQ(0, ioctl(h, BRIZEL_IOCTL_WAIT_EVENT, &w));
    EXPECT_EQ(BRIZEL_WAIT_TIMEOUT, w.flags);
    EXPECT_EQ(0u, w.main_mask);
    EXPECT_EQ(0u, w.board_mask);
    // On a time-out the field returns the elapsed time in place of the limit. The lower bound
    // allows 10 ms for clock granularity; the upper one is wide so that a busy machine does not
    // fail the test.
    EXPECT_GE(w.timeout_ms, 140u);
    EXPECT_LT(w.timeout_ms, 60000u);
    // The record now holds a completion status: passing it again is refused.
    wait_req again = w;
    // The flags must be zero on entry, so a caller who reuses a record has to clear them first.
    // The refusal leaves the record as it was.
    EXPECT_EQ(-22, ioctl(h, BRIZEL_IOCTL_WAIT_EVENT, &again));
    EXPECT_EQ(0, memcmp(&again, &w, sizeof w));
}

TEST_F(WaitTest, InvalidRecordsAreRefused)
{
    // The fields run flags, main mask, board mask, two spare words, time-out and count. Each row
    // breaks one rule. The longest time-out is one hour: 3600000 is accepted in the cancel test
    // below, 3600001 is not.
    struct {
        const char *name;
        wait_req w;
    } cases[] = {
        {"flags", {1, 1, 0, 0, 0, 0, 0}},          {"main 0x80", {0, 0x80, 0, 0, 0, 0, 0}},
        {"board bit 25", {0, 0, 0x02000000, 0, 0, 0, 0}}, {"spare 1", {0, 1, 0, 1, 0, 0, 0}},
        {"spare 2", {0, 1, 0, 0, 1, 0, 0}},        {"count", {0, 1, 0, 0, 0, 0, 1}},
        {"one hour and 1 ms", {0, 1, 0, 0, 0, 3600001, 0}}, {"bit 31", {0, 1, 0, 0, 0, 0x80000000u, 0}},
        {"no mask", {0, 0, 0, 0, 0, 100, 0}},
    };
    for (auto &c : cases) {
        wait_req w = c.w;
        EXPECT_EQ(-22, ioctl(h, BRIZEL_IOCTL_WAIT_EVENT, &w)) << c.name;
    }
    // A refused record must not have been registered as a pending wait.
    EXPECT_EQ(0u, pending(h, 0xFFFFFFFF, 0xFFFFFFFF));
}

// Status and cancel select a wait when either of its masks shares a bit with the request. The
// general board bit selects a and b, channel bit 0x2 selects b and c, and b is thus found both
// ways.
TEST_F(WaitTest, CancelAndStatusSelectByMask)
{
    pending_wait a, b, c;
    a.start(&lib, h, make_wait(BRIZEL_WAIT_MAIN_BOARD, 0));
    b.start(&lib, h, make_wait(BRIZEL_WAIT_MAIN_BOARD, 0x2));
    c.start(&lib, h, make_wait(0, 0x2, 3600000));
    ASSERT_TRUE(until_pending(h, 3));
    EXPECT_EQ(2u, pending(h, BRIZEL_WAIT_MAIN_BOARD, 0));
    EXPECT_EQ(2u, pending(h, 0, 0x2));
    // Matching no wait is not an error: the call succeeds with a count of 0.
    wait_req none = make_wait(0x40, 0x800000);
    EXPECT_EQ(0, ioctl(h, BRIZEL_IOCTL_WAIT_CANCEL, &none));
    EXPECT_EQ(0u, none.count);
    wait_req cancel = make_wait(BRIZEL_WAIT_MAIN_BOARD, 0);
    EXPECT_EQ(0, ioctl(h, BRIZEL_IOCTL_WAIT_CANCEL, &cancel));
    EXPECT_EQ(2u, cancel.count);
    a.join();
    b.join();
    // A cancelled wait reports the bits it has in common with the cancel request. The second wait
    // had also asked for channel bit 0x2, but the request did not name it, so its board mask is 0.
    for (pending_wait *w : {&a, &b}) {
        EXPECT_EQ(BRIZEL_WAIT_CANCELLED, w->req.flags);
        EXPECT_EQ(BRIZEL_WAIT_MAIN_BOARD, w->req.main_mask);
        EXPECT_EQ(0u, w->req.board_mask);
    }
    EXPECT_EQ(1u, pending(h, 0xFFFFFFFF, 0xFFFFFFFF));
    // The request names 24 channels, but c waited for one of them and so reports just 0x2.
    wait_req rest = make_wait(0, 0xFFFFFF);
    EXPECT_EQ(0, ioctl(h, BRIZEL_IOCTL_WAIT_CANCEL, &rest));
    c.join();
    EXPECT_EQ(BRIZEL_WAIT_CANCELLED, c.req.flags);
    EXPECT_EQ(0x2u, c.req.board_mask);
}

TEST_F(WaitTest, LastCloseEndsEveryWaitAsCancelled)
{
    // Sized once and not grown later, because the running threads keep pointers to the elements.
    std::vector<pending_wait> waits(12);
    for (size_t i = 0; i < waits.size(); ++i)
        waits[i].start(&lib, h, make_wait(i % 2 ? 0x40 : 0, i % 2 ? 0 : 1u << i, 0));
    // The time-out of 0 given above does not end a wait at once: all twelve stay pending until the
    // close. Odd entries wait on main bit 0x40, even ones on a channel bit of their own.
    ASSERT_TRUE(until_pending(h, static_cast<uint32_t>(waits.size())));
    EXPECT_EQ(0, lib.close(BOARD0));
    for (pending_wait &w : waits) {
        w.join();
        EXPECT_EQ(0, w.status);
        EXPECT_EQ(BRIZEL_WAIT_CANCELLED, w.req.flags);
    }
    // The status service still answers on the closed board and finds no wait left over.
    EXPECT_EQ(0u, pending(h, 0xFFFFFFFF, 0xFFFFFFFF));
    EXPECT_EQ(0, plxsim_notifications_armed(0));
    EXPECT_EQ(BOARD0, lib.open(0, 1, 1)); // for TearDown
}

// Both waits use the same masks, so the outcome depends on the board alone: the event on board 1
// must leave the wait on board 0 pending until its own event comes.
TEST_F(WaitTest, WaitsOnTwoBoardsAreIndependent)
{
    int h1 = lib.open(1, 1, 1);
    ASSERT_EQ(BOARD0 + 16, h1);
    enable(h, 0x1);
    enable(h1, 0x1);
    pending_wait w0, w1;
    w0.start(&lib, h, make_wait(0, 0x1));
    w1.start(&lib, h1, make_wait(0, 0x1));
    ASSERT_TRUE(until_pending(h, 1));
    ASSERT_TRUE(until_pending(h1, 1));
    plxsim_channel_event(1, 0x1);
    w1.join();
    EXPECT_EQ(BRIZEL_WAIT_DONE, w1.req.flags);
    EXPECT_EQ(1u, pending(h, 0xFFFFFFFF, 0xFFFFFFFF));
    plxsim_channel_event(0, 0x1);
    w0.join();
    EXPECT_EQ(BRIZEL_WAIT_DONE, w0.req.flags);
    EXPECT_EQ(0, lib.close(h1));
}

TEST_F(WaitTest, InterruptServiceStartsOnceAndStopsAtTheLastClose)
{
    // A second shared open on top of the fixture's; it must not register for notifications again.
    EXPECT_EQ(BOARD0, lib.open(0, 1, 1));
    int registrations = 0;
    plxsim_trace_entry e;
    // Counts the registrations for device 0 in the simulator's call trace, up to the first index
    // that has no entry.
    for (int i = 0; plxsim_trace_get(i, &e); ++i)
        if (e.call == PLXSIM_NOTIFICATION_REGISTER_FOR && e.dev == 0)
            ++registrations;
    EXPECT_EQ(1, registrations);
    EXPECT_EQ(0, lib.close(BOARD0));
    EXPECT_EQ(1, plxsim_notifications_armed(0));
    EXPECT_EQ(0, lib.close(BOARD0));
    EXPECT_EQ(0, plxsim_notifications_armed(0));
    // The last close also ends the interrupt thread's own wait, so no thread is left blocked in
    // the simulator.
    EXPECT_EQ(0, plxsim_waiters_blocked(0));
    EXPECT_EQ(BOARD0, lib.open(0, 1, 1)); // for TearDown
}

// The settings services and the interrupt routine work on the same registers at the same time.
// Alternating the enables and changing the count in each round makes a lost or mixed-up write show
// in the value read back.
TEST_F(WaitTest, SettingsWhileInterruptsArrive)
{
    plxsim_periodic(0, 0x000003, 1);
    for (int i = 0; i < 200; ++i) {
        int32_t count = i;
        ASSERT_EQ(0, ioctl(h, BRIZEL_IOCTL_TIME_COUNT, &count));
        // Even rounds enable channel 0 and the control event, odd rounds channels 0 and 1, so that
        // bit 24 changes each time.
        int32_t en = (i & 1) ? 0x000003 : 0x1000001;
        ASSERT_EQ(0, ioctl(h, BRIZEL_IOCTL_EVENT_ENABLE, &en));
        int32_t back = -1;
        ASSERT_EQ(0, ioctl(h, BRIZEL_IOCTL_EVENT_ENABLE, &back));
        EXPECT_EQ((i & 1) ? 0x000003 : 0x1000001, back);
        int32_t tc = -1;
        ASSERT_EQ(0, ioctl(h, BRIZEL_IOCTL_TIME_COUNT, &tc));
        EXPECT_EQ(i, tc);
    }
    // Stops the periodic events before the fixture closes the board.
    plxsim_periodic(0, 0, 0);
}

TEST_F(WaitTest, NotificationFailuresAreReportedAndTheServiceGoesOn)
{
    enable(h, 0x1);
    // The fault applies to one status call, which the PCI interrupt on the next line uses up. The
    // later channel event is therefore handled normally and shows that the interrupt thread
    // outlived the failure.
    plxsim_fault(PLXSIM_NOTIFICATION_STATUS, 0, 513, 1);
    plxsim_pci_interrupt(0, 0); // this notification's status fails
    pending_wait w;
    w.start(&lib, h, make_wait(0, 0x1));
    ASSERT_TRUE(until_pending(h, 1));
    plxsim_channel_event(0, 0x1);
    w.join();
    EXPECT_EQ(BRIZEL_WAIT_DONE, w.req.flags);
    EXPECT_EQ(0, lib.close(BOARD0));
    unload();
    // Read after the close and unload, when the interrupt thread has ended and can add no more
    // lines.
    auto lines = stamped_log_lines();
    EXPECT_TRUE(in_order(lines, {"Notification status failure on device 0.",
                                 "Function: PlxPci_NotificationStatus()",
                                 "Error Code: 513 (0x201, PLX_STATUS_FAILED)"}));
}

// A board that stops answering: every bridge enable and every notification
// wait fails from now on. The interrupt thread keeps trying, but reports each
// call once, a wait still ends by its time-out, and close and unload end the
// thread without giving up on it.
TEST_F(WaitTest, ABoardThatStopsAnsweringDoesNotFloodTheLog)
{
    plxsim_fault(PLXSIM_INTERRUPT_ENABLE, 0, 513, PLXSIM_ALWAYS);
    plxsim_fault(PLXSIM_NOTIFICATION_WAIT, 0, 513, PLXSIM_ALWAYS);
    plxsim_fire(0, PLX_INT_PCI_MAIN); // ends the wait the thread is in now
    // Five seconds give the failing thread ample time to repeat itself, so a report on each
    // attempt would show in the counts below.
    wait_req w = make_wait(0x40, 0, 5000);
    EXPECT_EQ(0, ioctl(h, BRIZEL_IOCTL_WAIT_EVENT, &w));
    EXPECT_EQ(BRIZEL_WAIT_TIMEOUT, w.flags);
    EXPECT_GE(w.timeout_ms, 4900u);
    EXPECT_EQ(0, lib.close(BOARD0));
    // The close must end the thread even though the faults are still active.
    EXPECT_EQ(0, plxsim_waiters_blocked(0));
    unload();
    EXPECT_EQ(0, plxsim_open_objects(0));
    EXPECT_EQ(0, plxsim_notifications_armed(0));
    // Cleared only after the unload, so that closing and unloading were both done with a dead
    // board.
    plxsim_fault_clear();
    auto lines = stamped_log_lines();
    EXPECT_EQ(1u, count_of(lines, "Interrupt enable failure on device 0."));
    EXPECT_EQ(1u, count_of(lines, "Notification wait failure on device 0."));
    // Each report has one rule line above and one below, so two reports make four.
    EXPECT_EQ(4u, count_of(lines, std::string(40, '='))); // two framed reports
    EXPECT_FALSE(contains(lines, "Interrupt thread did not end on device 0."));
}

TEST_F(WaitTest, RegistrationFailureFailsTheOpenAndLeavesTheBoardClosed)
{
    // Undoes the fixture's open; registration takes place at a first open, so the fault would
    // otherwise not be met.
    EXPECT_EQ(0, lib.close(BOARD0));
    plxsim_fault(PLXSIM_NOTIFICATION_REGISTER_FOR, 0, 513, 1);
    // Exclusive on purpose: had the failed open left the board marked as open, the shared open
    // below would get -16.
    EXPECT_EQ(-513, lib.open(0, 0, 1));
    EXPECT_EQ(0, plxsim_notifications_armed(0));
    EXPECT_EQ(BOARD0, lib.open(0, 1, 1)); // closed: the next open starts afresh
    EXPECT_EQ(1, plxsim_notifications_armed(0));
    EXPECT_EQ(0, lib.close(BOARD0));
    EXPECT_EQ(BOARD0, lib.open(0, 1, 1)); // for TearDown
    // The board is still open here; the fixture then finds the library gone and skips its close.
    unload();
    EXPECT_TRUE(contains(stamped_log_lines(), "Interrupt notification request failure on device 0."));
}

} // namespace
