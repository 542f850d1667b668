// A session of every kind of call, which scripts/kit-test.sh also runs with
// BRIZEL_QOR_CAPTURE set: its capture, made on the board's plain-memory
// path, is then replayed on the simulator and must come out the same.
#include <cstring>

#include "plx/plx_api.h"
#include "tests/kit/suite/kit_fixture.h"

namespace {

using CaptureTest = BoardTest;

TEST_F(CaptureTest, ASessionOfEveryKindOfCall)
{
    // The information device.
    ASSERT_EQ(BRIZEL_INFO_HANDLE, lib.open(BRIZEL_INFO_INDEX, 0, 1));
    char text[512] = {};
    EXPECT_GT(lib.read(BRIZEL_INFO_HANDLE, text, (int)sizeof text - 1), 0);
    EXPECT_NE(nullptr, strstr(text, "boards: 1")) << text;
    EXPECT_EQ(0, lib.close(BRIZEL_INFO_HANDLE));

    // Settings, and a query.
    struct setting {
        int request;
        int32_t value, back;
    } settings[] = {
        {BRIZEL_IOCTL_TIME_MS, 5, 5},
        {BRIZEL_IOCTL_TIME_US, BRIZEL_GET, 5000},
        {BRIZEL_IOCTL_EVENT_ENABLE, 0x000007, 0x000007},
        {BRIZEL_IOCTL_REG_1C, 0x5A, 0x5A},
        {BRIZEL_IOCTL_QUERY, BRIZEL_QUERY_ITEMS, 2},
    };
    for (const setting &s : settings) {
        SCOPED_TRACE(s.request);
        int32_t v = s.value;
        EXPECT_EQ(0, ioctl(s.request, &v));
        EXPECT_EQ(s.back, v);
    }

    // Register requests in BAR2 and configuration space.
    reg_req r{BRIZEL_REG_14, 0x00123456, 0};
    EXPECT_EQ(0, ioctl(BRIZEL_IOCTL_REG_WRITE, &r));
    r = reg_req{BRIZEL_REG_14, 0x00FF0000, 0x00FF00FF};
    EXPECT_EQ(0, ioctl(BRIZEL_IOCTL_REG_MODIFY, &r));
    r = reg_req{BRIZEL_REG_14, 0, 0};
    EXPECT_EQ(0, ioctl(BRIZEL_IOCTL_REG_READ, &r));
    EXPECT_EQ(0x00FF3400u, r.value);
    r = reg_req{BRIZEL_REG_DEF(BRIZEL_SPACE_BAR(2), 1, 0x1F), 0xA5, 0};
    EXPECT_EQ(0, ioctl(BRIZEL_IOCTL_REG_WRITE, &r));
    r = reg_req{BRIZEL_CFG_DEVICE_ID, 0, 0};
    EXPECT_EQ(0, ioctl(BRIZEL_IOCTL_REG_READ, &r));
    EXPECT_EQ(0x9056u, r.value);
    r = reg_req{BRIZEL_CFG_SUBSYS_ID, 0, 0};
    EXPECT_EQ(0, ioctl(BRIZEL_IOCTL_REG_READ, &r));
    EXPECT_EQ(0x3471u, r.value);

    // Waits of four threads at once: one ended by an interrupt of the board,
    // one by a cancel, one by a DMA interrupt, one by its time-out.
    pending_wait board_event, cancelled, dma, timed;
    board_event.start(&lib, make_wait(0, 0x1, KIT_BOUND_MS));
    cancelled.start(&lib, make_wait(0, 0x2, 0));
    dma.start(&lib, make_wait(BRIZEL_WAIT_MAIN_DMA0, 0, KIT_BOUND_MS));
    ASSERT_TRUE(until_pending(3));
    timed.start(&lib, make_wait(0, 0x4, 200));

    bytes board = bar(2);
    put_le(board, 0x08, 4, 0x000001);
    set_bar(2, board);
    EXPECT_EQ(1, kit.deliver(PLX_INT_LOCAL_1));
    board_event.join();
    EXPECT_EQ(0, board_event.status);
    EXPECT_EQ(BRIZEL_WAIT_DONE, board_event.req.flags);
    EXPECT_EQ(0x1u, board_event.req.board_mask);

    wait_req cancel = make_wait(0, 0x2, 0);
    EXPECT_EQ(0, ioctl(BRIZEL_IOCTL_WAIT_CANCEL, &cancel));
    EXPECT_EQ(1u, cancel.count);
    cancelled.join();
    EXPECT_EQ(BRIZEL_WAIT_CANCELLED, cancelled.req.flags);
    EXPECT_EQ(0x2u, cancelled.req.board_mask);

    // The interrupt thread back in the kit's wait before the next one.
    ASSERT_EQ(1, kit.wait_count(BAREKIT_WAITERS, 1, KIT_BOUND_MS));
    EXPECT_EQ(1, kit.deliver(PLX_INT_DMA_0));
    dma.join();
    EXPECT_EQ(BRIZEL_WAIT_DONE, dma.req.flags);
    EXPECT_EQ((uint32_t)BRIZEL_WAIT_MAIN_DMA0, dma.req.main_mask);

    timed.join();
    EXPECT_EQ(0, timed.status);
    EXPECT_EQ(BRIZEL_WAIT_TIMEOUT, timed.req.flags);
}

} // namespace
