// The board services through the exports, checked against the board's registers.
#include "tests/e2e/e2e_fixture.h"

namespace {

// Opens the board exclusively, so each test starts from the reset of a first open and owns the
// board's one open.
class ServiceTest : public LibTest {
protected:
    void SetUp() override
    {
        LibTest::SetUp();
        init_with_boards(1);
        ASSERT_EQ(BOARD0, lib.open(0, 0, 1));
    }
    void TearDown() override
    {
        // A test that has unloaded the library leaves no handle to close through.
        if (lib.handle) {
            EXPECT_EQ(0, lib.close(BOARD0));
        }
        LibTest::TearDown();
    }
    // Runs a value service; returns the status and leaves the value in *v.
    int svc(int code, int32_t *v) { return ioctl(BOARD0, code, v); }
    // Reads the simulated board directly, bypassing the library, so a service is not checked by
    // its own read path.
    uint32_t reg(unsigned offset) { return plxsim_board_reg(0, offset); }
};

TEST_F(ServiceTest, FirstOpenLeftTheBoardInItsInitialState)
{
    // 0x1F was written; bit 3 is the control-event flag, cleared by that 1.
    EXPECT_EQ(0x17u, reg(0x00) & 0xFF);
    // Registers 0x10, 0x08 and 0x18 hold the event enables, the pending event flags and the time
    // count: after a first open nothing is enabled, pending or counted.
    EXPECT_EQ(0u, reg(0x10));
    EXPECT_EQ(0u, reg(0x08) & 0xFFFFFF);
    EXPECT_EQ(0u, reg(0x18));
}

// One service call: the value passed in, the status and the value expected back.
struct value_case {
    const char *name;
    int code;
    int32_t in;
    int status;
    int32_t out; // the value handed back on success
};

TEST_F(ServiceTest, ValueServicesTable)
{
    // The rows share one board and run in order, so a read with -1 returns what an earlier row
    // set. One count step is 0.3 us and the register holds the steps minus 1: 300 us gives 1000 -
    // 1 = 999. The largest count, 0xFFFFFF, is 16777216 steps or 5033164.8 us, which is rounded to
    // 5033165 and reads as 5033 ms. The limit of 2000 ms thus binds the setting, not the reading.
    // An unknown query selector is no error: it succeeds and returns -1.
    const value_case cases[] = {
        {"query items", BRIZEL_IOCTL_QUERY, 0, 0, 2},
        {"query type", BRIZEL_IOCTL_QUERY, 1, 0, 0x1A},
        {"query other", BRIZEL_IOCTL_QUERY, 7, 0, -1},
        {"time ms 1", BRIZEL_IOCTL_TIME_MS, 1, 0, 1},
        {"time ms read", BRIZEL_IOCTL_TIME_MS, -1, 0, 1},
        {"time ms 2001", BRIZEL_IOCTL_TIME_MS, 2001, -22, 0},
        {"time ms -2", BRIZEL_IOCTL_TIME_MS, -2, -22, 0},
        {"time us 300", BRIZEL_IOCTL_TIME_US, 300, 0, 300},
        {"count read", BRIZEL_IOCTL_TIME_COUNT, -1, 0, 999},
        {"time us read", BRIZEL_IOCTL_TIME_US, -1, 0, 300},
        {"count 0xFFFFFF", BRIZEL_IOCTL_TIME_COUNT, 0xFFFFFF, 0, 0xFFFFFF},
        {"time ms of the largest count", BRIZEL_IOCTL_TIME_MS, -1, 0, 5033},
        {"time us of the largest count", BRIZEL_IOCTL_TIME_US, -1, 0, 5033165},
        {"count too large", BRIZEL_IOCTL_TIME_COUNT, 0x1000000, -22, 0},
        {"count -2", BRIZEL_IOCTL_TIME_COUNT, -2, -22, 0},
        {"event enable 0x1000001", BRIZEL_IOCTL_EVENT_ENABLE, 0x1000001, 0, 0x1000001},
        {"event enable read", BRIZEL_IOCTL_EVENT_ENABLE, -1, 0, 0x1000001},
        {"event enable 0x2000000", BRIZEL_IOCTL_EVENT_ENABLE, 0x2000000, -22, 0},
        {"mode bit 1", BRIZEL_IOCTL_CONTROL_BIT7, 1, 0, 1},
        {"mode bit read", BRIZEL_IOCTL_CONTROL_BIT7, -1, 0, 1},
        {"mode bit 2", BRIZEL_IOCTL_CONTROL_BIT7, 2, -22, 0},
        {"reg 1c 0x100", BRIZEL_IOCTL_REG_1C, 0x100, -22, 0},
        {"reg 1c 0xFF", BRIZEL_IOCTL_REG_1C, 0xFF, 0, 0xFF},
        {"reg 0c 0xBEEF", BRIZEL_IOCTL_REG_0C, 0xBEEF, 0, 0xBEEF},
        {"reg 0c 0x10000", BRIZEL_IOCTL_REG_0C, 0x10000, -22, 0},
        {"reg 14", BRIZEL_IOCTL_REG_14, 0xABCDEF, 0, 0xABCDEF},
        {"reg 14 read", BRIZEL_IOCTL_REG_14, -1, 0, 0xABCDEF},
    };
    for (const value_case &c : cases) {
        int32_t v = c.in;
        EXPECT_EQ(c.status, svc(c.code, &v)) << c.name;
        EXPECT_EQ(c.status == 0 ? c.out : c.in, v) << c.name; // refused: block unchanged
    }
    // These are the last accepted values; the 0x10000 refused after 0xBEEF left no trace in the
    // register.
    EXPECT_EQ(0xABCDEFu, reg(0x14));
    EXPECT_EQ(0xBEEFu, reg(0x0C) & 0xFFFF);
    EXPECT_EQ(0xFFu, reg(0x1C) & 0xFF);
}

// The order of the rows matters, because the time services must keep what the row before them
// left. The mode service sets bit 6 whatever its value, whereas event enable rewrites both bits:
// bit 24 of its value goes to bit 6, and bit 7 is cleared.
TEST_F(ServiceTest, ControlBitsSixAndSevenAfterEachWritingService)
{
    struct {
        const char *name;
        int code;
        int32_t value;
        unsigned bit6, bit7;
    } cases[] = {
        {"mode bit 0 still enables the control event", BRIZEL_IOCTL_CONTROL_BIT7, 0, 1, 0},
        {"mode bit 1", BRIZEL_IOCTL_CONTROL_BIT7, 1, 1, 1},
        {"time count keeps both", BRIZEL_IOCTL_TIME_COUNT, 5, 1, 1},
        {"time ms keeps both", BRIZEL_IOCTL_TIME_MS, 2, 1, 1},
        {"event enable sets 6 from bit 24, clears 7", BRIZEL_IOCTL_EVENT_ENABLE, 0x0000001, 0, 0},
        {"event enable with the control event", BRIZEL_IOCTL_EVENT_ENABLE, 0x1000000, 1, 0},
        {"initialize clears both", BRIZEL_IOCTL_INITIALIZE, 0, 0, 0},
    };
    for (auto &c : cases) {
        int32_t v = c.value;
        EXPECT_EQ(0, svc(c.code, &v)) << c.name;
        uint32_t control = reg(0x00);
        EXPECT_EQ(c.bit6, (control >> 6) & 1) << c.name;
        EXPECT_EQ(c.bit7, (control >> 7) & 1) << c.name;
    }
}

// Setting the count must leave the channel enables as they were, whatever happens to them on the
// way.
TEST_F(ServiceTest, TimeCountServiceRestoresEnables)
{
    int32_t v = 0x00F00F;
    ASSERT_EQ(0, svc(BRIZEL_IOCTL_EVENT_ENABLE, &v));
    v = 1234;
    ASSERT_EQ(0, svc(BRIZEL_IOCTL_TIME_COUNT, &v));
    EXPECT_EQ(1234u, reg(0x18) & 0xFFFFFF);
    EXPECT_EQ(0x00F00Fu, reg(0x10) & 0xFFFFFF);
    EXPECT_EQ(1234, v); // not read back
}

// The channels are not enabled, so the interrupt routine leaves their flags for this service.
// Passing -1 just reads 0x7. Passing 0x3 clears those two flags, and the value handed back is the
// state afterwards, 0x4.
TEST_F(ServiceTest, EventStatusAcknowledgesWrittenOnes)
{
    plxsim_channel_event(0, 0x000007);
    int32_t v = -1;
    ASSERT_EQ(0, svc(BRIZEL_IOCTL_EVENT_STATUS, &v));
    EXPECT_EQ(0x7, v);
    v = 0x000003;
    ASSERT_EQ(0, svc(BRIZEL_IOCTL_EVENT_STATUS, &v));
    EXPECT_EQ(0x4, v);
    EXPECT_EQ(0x4u, reg(0x08) & 0xFFFFFF);
}

TEST_F(ServiceTest, Reg04ReadsTheBoardValue)
{
    // The top byte is set on purpose: the service returns the low 24 bits, so 0xFF123456 comes
    // back as 0x123456. The 99 passed in plays no part.
    plxsim_set_reg04(0, 0xFF123456);
    int32_t v = 99;
    ASSERT_EQ(0, svc(BRIZEL_IOCTL_REG_04, &v));
    EXPECT_EQ(0x123456, v);
}

TEST_F(ServiceTest, InitializeResetsTheRegisters)
{
    // The largest accepted value: 24 channel enables plus the control event in bit 24.
    int32_t v = 0x1FFFFFF;
    ASSERT_EQ(0, svc(BRIZEL_IOCTL_EVENT_ENABLE, &v));
    v = 0xFF;
    ASSERT_EQ(0, svc(BRIZEL_IOCTL_REG_1C, &v));
    plxsim_channel_event(0, 0x10);
    // Initialize carries no data, so a null block is accepted. It must undo the enables and the
    // 0xFF in register 0x1C set above.
    ASSERT_EQ(0, ioctl(BOARD0, BRIZEL_IOCTL_INITIALIZE, nullptr));
    EXPECT_EQ(0u, reg(0x10));
    EXPECT_EQ(0x17u, reg(0x00) & 0xFF);
    EXPECT_EQ(0u, reg(0x08) & 0xFFFFFF);
    EXPECT_EQ(0u, reg(0x1C) & 0xFF);
}

// The fixture's open is the only one, so this single close is the last and clears the enables
// without a call to initialize.
TEST_F(ServiceTest, LastCloseResetsTheBoard)
{
    int32_t v = 0xFFFFFF;
    ASSERT_EQ(0, svc(BRIZEL_IOCTL_EVENT_ENABLE, &v));
    EXPECT_EQ(0, lib.close(BOARD0));
    EXPECT_EQ(0u, reg(0x10));
    EXPECT_EQ(BOARD0, lib.open(0, 0, 1)); // for TearDown's close
}

} // namespace
