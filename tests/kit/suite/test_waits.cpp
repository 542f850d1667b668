// Interrupts delivered by the kit's notifications: the interrupt routine
// acknowledges on plain memory and the waits end done; waits also end by
// time-out, by cancel and by the last close, and the kit's wait ends with
// them.
#include "plx/plx_api.h"
#include "tests/kit/suite/kit_fixture.h"

namespace {

using WaitTest = BoardTest;

struct interrupt_case {
    const char *name;
    int32_t enable;             // BRIZEL_IOCTL_EVENT_ENABLE first
    std::vector<field> board;   // what the board shows when it interrupts
    uint8_t sources;            // the interrupt's sources (status layout)
    uint32_t main_mask, board_mask;
    uint32_t main_out, board_out; // the wait ends done with these
    std::vector<field> acks;    // what the interrupt routine writes
};

TEST_F(WaitTest, TheInterruptRoutineAcknowledgesOnPlainMemory)
{
    const uint8_t local = PLX_INT_LOCAL_1;
    const interrupt_case cases[] = {
        {"enabled channel events", 0x000003, {{0x08, ~0u, 0x000005}}, local, 0, 0x3, 0, 0x1,
         {{0x08, ~0u, 0x000001}}},
        {"the control event", BRIZEL_WAIT_BOARD_CONTROL, {{0x08, ~0u, 0}, {0x00, 0xFF, 0x4F}},
         local, 0, BRIZEL_WAIT_BOARD_CONTROL, 0, BRIZEL_WAIT_BOARD_CONTROL, {{0x00, 0xFF, 0x48}}},
        {"channel events not enabled", 0x000003, {{0x08, ~0u, 0x000004}, {0x00, 0xFF, 0x40}},
         local, BRIZEL_WAIT_MAIN_SPURIOUS, 0, BRIZEL_WAIT_MAIN_SPURIOUS, 0, {}},
        {"the board's main event", 0x000001, {{0x08, ~0u, 0x800001}}, local,
         BRIZEL_WAIT_MAIN_BOARD, 0, BRIZEL_WAIT_MAIN_BOARD, 0, {{0x08, ~0u, 0x000001}}},
        {"DMA 0 done", 0, {}, PLX_INT_DMA_0, BRIZEL_WAIT_MAIN_DMA0, 0, BRIZEL_WAIT_MAIN_DMA0, 0,
         {}},
        {"DMA 1 done", 0, {}, PLX_INT_DMA_1, BRIZEL_WAIT_MAIN_DMA1, 0, BRIZEL_WAIT_MAIN_DMA1, 0,
         {}},
        {"PCI abort", 0, {}, PLX_INT_PCI_ABORT, BRIZEL_WAIT_MAIN_OTHER, 0, BRIZEL_WAIT_MAIN_OTHER,
         0, {}},
    };
    for (const interrupt_case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t enable = c.enable;
        ASSERT_EQ(0, ioctl(BRIZEL_IOCTL_EVENT_ENABLE, &enable));
        bytes board = bar(2);
        apply(board, c.board);
        set_bar(2, board);
        apply(board, c.acks);

        pending_wait w;
        w.start(&lib, make_wait(c.main_mask, c.board_mask, KIT_BOUND_MS));
        ASSERT_TRUE(until_pending(1));
        ASSERT_EQ(1, kit.wait_count(BAREKIT_WAITERS, 1, KIT_BOUND_MS));
        EXPECT_EQ(0x07, kit.enables()) << "the bridge's enables in the kit's wait";
        int waits = kit.calls(BAREKIT_NOTIFICATION_WAIT);
        int statuses = kit.calls(BAREKIT_NOTIFICATION_STATUS);
        EXPECT_EQ(1, kit.deliver(c.sources));
        w.join();
        EXPECT_EQ(0, w.status);
        EXPECT_EQ(BRIZEL_WAIT_DONE, w.req.flags);
        EXPECT_EQ(c.main_out, w.req.main_mask);
        EXPECT_EQ(c.board_out, w.req.board_mask);
        // The interrupt thread back in the kit's wait: the notification handled.
        ASSERT_EQ(1, kit.wait_calls(BAREKIT_NOTIFICATION_WAIT, waits + 1, KIT_BOUND_MS));
        ASSERT_EQ(1, kit.wait_count(BAREKIT_WAITERS, 1, KIT_BOUND_MS));
        EXPECT_EQ(statuses + 1, kit.calls(BAREKIT_NOTIFICATION_STATUS));
        EXPECT_EQ("", image_diff(board, bar(2))) << "in BAR2";
    }
}

TEST_F(WaitTest, WaitsEndByTimeOutAndByCancel)
{
    wait_req timed = make_wait(0, 0x20, 50);
    EXPECT_EQ(0, ioctl(BRIZEL_IOCTL_WAIT_EVENT, &timed));
    EXPECT_EQ(BRIZEL_WAIT_TIMEOUT, timed.flags);
    EXPECT_EQ(0u, timed.board_mask);

    pending_wait w;
    w.start(&lib, make_wait(0, 0x40, 0));
    ASSERT_TRUE(until_pending(1));
    wait_req cancel = make_wait(0, 0x40, 0);
    EXPECT_EQ(0, ioctl(BRIZEL_IOCTL_WAIT_CANCEL, &cancel));
    EXPECT_EQ(1u, cancel.count);
    w.join();
    EXPECT_EQ(0, w.status);
    EXPECT_EQ(BRIZEL_WAIT_CANCELLED, w.req.flags);
    EXPECT_EQ(0x40u, w.req.board_mask);
    // Neither reached the kit: its wait goes on.
    EXPECT_EQ(1, kit.count(BAREKIT_WAITERS));
    EXPECT_EQ(0, kit.calls(BAREKIT_NOTIFICATION_CANCEL));
}

TEST_F(KitTest, TheLastCloseEndsTheWaitsAndTheKitsWait)
{
    ASSERT_NO_FATAL_FAILURE(init());
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(open_board());
        EXPECT_EQ(1, kit.count(BAREKIT_ARMED));
        EXPECT_EQ(0x07, kit.enables());
        pending_wait w;
        w.start(&lib, make_wait(BRIZEL_WAIT_MAIN_ALL, 0, 0));
        ASSERT_TRUE(until_pending(1));
        EXPECT_EQ(0, lib.close(BOARD0));
        w.join();
        EXPECT_EQ(0, w.status);
        EXPECT_EQ(BRIZEL_WAIT_CANCELLED, w.req.flags);
        // The interrupt thread stopped through a cancel of its notification.
        EXPECT_EQ(round, kit.calls(BAREKIT_NOTIFICATION_CANCEL));
        EXPECT_EQ(0, kit.count(BAREKIT_WAITERS));
        EXPECT_EQ(0, kit.count(BAREKIT_ARMED));
        EXPECT_EQ(0, kit.enables());
        // The device stays open and mapped until the unload.
        EXPECT_EQ(1, kit.count(BAREKIT_OBJECTS));
        EXPECT_EQ(2, kit.count(BAREKIT_MAPPED));
    }
}

TEST_F(KitTest, AnUnloadWithTheBoardOpenStopsItsThread)
{
    ASSERT_NO_FATAL_FAILURE(init());
    ASSERT_NO_FATAL_FAILURE(open_board());
    unload();
    EXPECT_EQ(1, kit.calls(BAREKIT_DEVICE_CLOSE));
    EXPECT_EQ(2, kit.calls(BAREKIT_PCI_BAR_UNMAP));
}

} // namespace
