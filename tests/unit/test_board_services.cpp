// The board's get-or-set services against the simulated board.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "board/brizel.h"
#include "sim/plxsim.h"
#include "tests/unit/fixture/board_fixture.h"

namespace {

// The signature shared by the services tested here. It lets the case tables below hold a service
// as data. The pointer leads to a block that carries the value in and the result out.
typedef int32_t (*service_t)(dev_data *, void *);

// Each test hands a service a four-byte block through call() or get(), then checks the returned
// status, the value left in the block and the simulated registers. Setup attaches and initializes
// the board, so tests start from the reset values.
class BoardServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        plxsim_reset();
        plx = plxsim_add_preset(PLXSIM_BRIZEL_9056);
        dev = tf_attach(plx);
        ASSERT_NE(dev, nullptr);
        board_initialize(dev);
        // The write count and the trace are restarted after initialization, so its own register
        // writes do not count against a test.
        plxsim_board_write_count(plx, 1);
        plxsim_trace_clear();
    }
    void TearDown() override
    {
        // Faults are cleared before detach, because detaching makes bridge calls that a leftover
        // fault could hit.
        plxsim_fault_clear();
        tf_detach(dev);
    }

    // Runs a service on a little-endian block holding v; v receives the block.
    int32_t call(service_t svc, int32_t *v)
    {
        uint8_t block[4];
        // The bytes are copied back whatever the status is, so a test can also check that a
        // refused call left the value as it was.
        memcpy(block, v, sizeof block);
        int32_t r = svc(dev, block);
        memcpy(v, block, sizeof block);
        return r;
    }
    // Sends the special value that asks a service to read without writing. A failed status is
    // recorded as a test failure, but the value is still returned.
    int32_t get(service_t svc)
    {
        int32_t v = BRIZEL_GET;
        EXPECT_EQ(call(svc, &v), 0);
        return v;
    }
    uint32_t reg(uint32_t reg_def) const
    {
        return plxsim_board_reg(plx, BRIZEL_REG_DEF_OFFSET(reg_def));
    }
    void set_reg(uint32_t reg_def, uint32_t v)
    {
        plxsim_board_reg_set(plx, BRIZEL_REG_DEF_OFFSET(reg_def), v);
    }
    // The sources bytes of the local-interrupt calls, in order: 'd' disable, 'e' enable.
    std::string local_irq_calls() const
    {
        std::string out;
        plxsim_trace_entry e;
        for (int i = 0; plxsim_trace_get(i, &e); ++i) {
            // Only calls for the local interrupt source are collected. The result reads as a
            // sequence: "de" is a disable followed by an enable, "d" a disable alone.
            if (e.arg0 != PLX_INT_LOCAL_1) continue;
            if (e.call == PLXSIM_INTERRUPT_DISABLE) out += 'd';
            if (e.call == PLXSIM_INTERRUPT_ENABLE) out += 'e';
        }
        return out;
    }

    int plx = -1;
    dev_data *dev = nullptr;
};

// Holds a setting, the register count it must produce, and the milliseconds and microseconds that
// count must read back as.
struct time_case {
    const char *name;
    service_t set;
    int32_t value;
    uint32_t count;
    int32_t ms;
    int32_t us;
};

TEST_F(BoardServices, TimeSettingsConvertToTheCountAndBack)
{
    // The rows fit steps of 300 ns, with the register holding one less than the number of steps.
    // For 1 ms, 1,000,000 / 300 gives 3333 whole steps, so the count is 3332. Reading back, 3333 x
    // 300 ns is 999.9 us, which rounds to 1000 us and 1 ms. A setting of 0 stays 0.
    const time_case cases[] = {
        {"1 ms", board_svc_time_ms, 1, 3332, 1, 1000},
        {"2000 ms", board_svc_time_ms, 2000, 6666665, 2000, 2000000},
        {"2,000,000 us", board_svc_time_us, 2000000, 6666665, 2000, 2000000},
        {"0 ms", board_svc_time_ms, 0, 0, 0, 0},
        {"0 us", board_svc_time_us, 0, 0, 0, 0},
        {"1 us", board_svc_time_us, 1, 2, 0, 1},
        {"300 us", board_svc_time_us, 300, 999, 0, 300},
        // 300 ns x 2^24 does not fit in 32 bits.
        {"count 0xFFFFFF", board_svc_time_count, 0xFFFFFF, 0xFFFFFF, 5033, 5033165},
        {"count 0", board_svc_time_count, 0, 0, 0, 0},
    };
    for (const time_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from an unrelated value makes the rows that expect 0 prove that a write took
        // place.
        set_reg(BRIZEL_REG_TIME_COUNT, 0x123456);
        int32_t v = c.value;
        EXPECT_EQ(call(c.set, &v), 0);
        EXPECT_EQ(v, c.value) << "a setting is not replaced by its read-back";
        EXPECT_EQ(reg(BRIZEL_REG_TIME_COUNT) & 0xFFFFFF, c.count);
        EXPECT_EQ(get(board_svc_time_count), static_cast<int32_t>(c.count));
        EXPECT_EQ(get(board_svc_time_ms), c.ms);
        EXPECT_EQ(get(board_svc_time_us), c.us);
    }
}

// Changing the count involves more than one register, so the test checks that the channel enables
// and control bits 6 and 7 come out as they went in, and that the local interrupt was held off
// meanwhile.
TEST_F(BoardServices, TimeCountChangeKeepsEnablesAndControlBits)
{
    set_reg(BRIZEL_REG_EVENT_ENABLE, 0x00A5A5);
    set_reg(BRIZEL_REG_CONTROL, 0xC0);

    int32_t v = 0x000100;
    EXPECT_EQ(call(board_svc_time_count, &v), 0);

    EXPECT_EQ(reg(BRIZEL_REG_TIME_COUNT) & 0xFFFFFF, 0x000100u);
    EXPECT_EQ(reg(BRIZEL_REG_EVENT_ENABLE) & 0xFFFFFF, 0x00A5A5u);
    EXPECT_EQ(reg(BRIZEL_REG_CONTROL) & 0xC0, 0xC0u);
    EXPECT_EQ(local_irq_calls(), "de");
}

struct refused_case {
    const char *name;
    service_t svc;
    int32_t value;
};

TEST_F(BoardServices, OutOfRangeValuesAreRefusedWithoutTouchingTheBoard)
{
    // Values sit just outside each range. The negative ones start at -2 because -1 is the read
    // request. Event enable accepts one bit more than the 24 channels, bit 24 for the control
    // event, so its first refused value is 0x2000000, not 0x1000000.
    const refused_case cases[] = {
        {"time count 0x1000000", board_svc_time_count, 0x1000000},
        {"time count -2", board_svc_time_count, -2},
        {"time ms 2001", board_svc_time_ms, 2001},
        {"time ms -2", board_svc_time_ms, -2},
        {"time us 2000001", board_svc_time_us, 2000001},
        {"time us -2", board_svc_time_us, -2},
        {"reg 14 0x1000000", board_svc_reg_14, 0x1000000},
        {"reg 14 -2", board_svc_reg_14, -2},
        {"event status 0x1000000", board_svc_event_status, 0x1000000},
        {"event enable 0x2000000", board_svc_event_enable, 0x2000000},
        {"event enable -2", board_svc_event_enable, -2},
        {"control bit 7 2", board_svc_control_bit7, 2},
        {"control bit 7 -2", board_svc_control_bit7, -2},
        {"reg 0c 0x10000", board_svc_reg_0c, 0x10000},
        {"reg 1c 0x100", board_svc_reg_1c, 0x100},
        {"reg 1c min int", board_svc_reg_1c, INT32_MIN},
    };
    for (const refused_case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t v = c.value;
        EXPECT_EQ(call(c.svc, &v), BRIZEL_E_INVAL);
        EXPECT_EQ(v, c.value);
        // Passing 1 also restarts the count, so each row is measured on its own.
        EXPECT_EQ(plxsim_board_write_count(plx, 1), 0);
    }
}

// The field mask gives the register's usable bits: 24, 16 or 8 depending on the register.
// Comparisons are limited to them.
struct plain_case {
    const char *name;
    service_t svc;
    uint32_t reg_def;
    int32_t value;
    uint32_t field;
};

TEST_F(BoardServices, PlainRegistersWriteTheirFieldAndReturnTheReadBack)
{
    const plain_case cases[] = {
        {"reg 14", board_svc_reg_14, BRIZEL_REG_14, 0xABCDEF, 0xFFFFFF},
        {"reg 14 zero", board_svc_reg_14, BRIZEL_REG_14, 0, 0xFFFFFF},
        {"reg 0c", board_svc_reg_0c, BRIZEL_REG_0C, 0xFFFF, 0xFFFF},
        {"reg 0c low", board_svc_reg_0c, BRIZEL_REG_0C, 0x1234, 0xFFFF},
        {"reg 1c", board_svc_reg_1c, BRIZEL_REG_1C, 0xFF, 0xFF},
        {"reg 1c low", board_svc_reg_1c, BRIZEL_REG_1C, 0x5A, 0xFF},
    };
    for (const plain_case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t v = c.value;
        EXPECT_EQ(call(c.svc, &v), 0);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(reg(c.reg_def) & c.field, static_cast<uint32_t>(c.value));
        EXPECT_EQ(plxsim_board_write_count(plx, 1), 1) << "one read-modify-write";

        // Changes the register behind the service's back, so the following read must come from the
        // board and not from the value last set. For the 8-bit register the mask reduces 0x00C3A5
        // to 0xA5.
        set_reg(c.reg_def, c.field & 0x00C3A5);
        EXPECT_EQ(get(c.svc), static_cast<int32_t>(c.field & 0x00C3A5));
        EXPECT_EQ(plxsim_board_write_count(plx, 1), 0) << "-1 only reads";
    }
}

// Here the value is a set of flags to clear, not new contents. With 0x800007 pending, passing 0x3
// clears two flags, and the block comes back with the remaining 0x800004.
TEST_F(BoardServices, EventStatusAcknowledgesTheGivenFlagsAndReturnsTheRest)
{
    plxsim_channel_event(plx, 0x800007);

    EXPECT_EQ(get(board_svc_event_status), 0x800007);
    EXPECT_EQ(reg(BRIZEL_REG_EVENT_STATUS) & 0xFFFFFF, 0x800007u) << "-1 only reads";

    int32_t v = 0x000003;
    EXPECT_EQ(call(board_svc_event_status, &v), 0);
    EXPECT_EQ(v, 0x800004);
    EXPECT_EQ(reg(BRIZEL_REG_EVENT_STATUS) & 0xFFFFFF, 0x800004u);
}

TEST_F(BoardServices, EventEnableSetsChannelsAndControlEventAndClearsTheModeBit)
{
    set_reg(BRIZEL_REG_CONTROL, 0x80);
    set_reg(BRIZEL_REG_EVENT_ENABLE, 0xFFFFFF);

    // Bit 24 stands for the control event and is stored as bit 6 of the control register, while
    // the low 24 bits go to the channel enables. The value 0x1000001 therefore gives enables
    // 0x000001 and control 0x40, with the earlier bit 7 cleared.
    int32_t v = 0x1000001;
    EXPECT_EQ(call(board_svc_event_enable, &v), 0);
    EXPECT_EQ(reg(BRIZEL_REG_EVENT_ENABLE) & 0xFFFFFF, 0x000001u);
    EXPECT_EQ(reg(BRIZEL_REG_CONTROL) & 0xC0, 0x40u);
    EXPECT_EQ(get(board_svc_event_enable), 0x1000001);

    // Without bit 24 the control event is switched off again, so both control bits end at zero.
    v = 0x0ABCDE;
    EXPECT_EQ(call(board_svc_event_enable, &v), 0);
    EXPECT_EQ(reg(BRIZEL_REG_CONTROL) & 0xC0, 0x00u);
    EXPECT_EQ(get(board_svc_event_enable), 0x0ABCDE);
}

// Both before and after cover only bits 6 and 7 of the control register; its other bits are masked
// out of the check.
struct control_case {
    const char *name;
    uint32_t before; // bits 6 and 7
    service_t svc;
    int32_t value;
    uint32_t after;
};

TEST_F(BoardServices, ControlBits6And7AfterEachWritingService)
{
    // The time services must preserve both bits. Event enable clears bit 7 and sets bit 6 from bit
    // 24 of its value. The bit 7 service also switches bit 6 on for either value, so 0x00 becomes
    // 0x40 or 0xC0.
    const control_case cases[] = {
        {"initialize", 0xC0, board_svc_initialize, 0, 0x00},
        {"time count, both set", 0xC0, board_svc_time_count, 5, 0xC0},
        {"time count, bit 6", 0x40, board_svc_time_count, 5, 0x40},
        {"time ms, bit 7", 0x80, board_svc_time_ms, 1, 0x80},
        {"time us, none", 0x00, board_svc_time_us, 1, 0x00},
        {"event enable with control", 0x80, board_svc_event_enable, 0x1000000, 0x40},
        {"event enable without control", 0xC0, board_svc_event_enable, 0x000001, 0x00},
        {"bit 7 to 0", 0x00, board_svc_control_bit7, 0, 0x40},
        {"bit 7 to 1", 0x00, board_svc_control_bit7, 1, 0xC0},
        {"bit 7 back to 0", 0xC0, board_svc_control_bit7, 0, 0x40},
    };
    for (const control_case &c : cases) {
        SCOPED_TRACE(c.name);
        set_reg(BRIZEL_REG_CONTROL, c.before);
        int32_t v = c.value;
        EXPECT_EQ(call(c.svc, &v), 0);
        EXPECT_EQ(reg(BRIZEL_REG_CONTROL) & 0xC0, c.after);
        EXPECT_EQ(get(board_svc_control_bit7), (c.after & 0x80) != 0 ? 1 : 0);
    }
}

TEST_F(BoardServices, Reg04ReturnsTheLow24BitsOfTheReadOnlyValue)
{
    plxsim_set_reg04(plx, 0xFF123456);
    // The input is 0 and not the read request, yet the register is still returned: this service
    // reads whatever value it is given. The top byte is dropped, turning 0xFF123456 into 0x123456.
    int32_t v = 0;
    EXPECT_EQ(call(board_svc_reg_04, &v), 0);
    EXPECT_EQ(v, 0x123456);
    EXPECT_EQ(plxsim_board_write_count(plx, 1), 0);
}

TEST_F(BoardServices, QueryAnswersItsTwoItems)
{
    // Each pair is the item asked for and the answer. An unknown item gives -1 with status 0, so
    // the caller has to look at the value. Passing -1 is just another unknown item here, not a
    // read request.
    const int32_t items[][2] = {{0, 2}, {1, 0x1A}, {7, -1}, {-1, -1}};
    for (const auto &item : items) {
        SCOPED_TRACE(item[0]);
        int32_t v = item[0];
        EXPECT_EQ(call(board_svc_query, &v), 0);
        EXPECT_EQ(v, item[1]);
    }
}

struct bracket_case {
    const char *name;
    service_t svc;
    int32_t value;
    int32_t disable_status; // 0: the disable succeeds
    int32_t enable_status;
    int32_t result;
    const char *calls; // local-interrupt calls made, faulted ones included
    uint32_t enable_after;
};

// The local interrupt is held off around the multi-register changes; a failed
// disable skips the enable, and the registers change in every case.
TEST_F(BoardServices, LocalInterruptBracketAndItsFailures)
{
    // Event enable returns the negated status of a failed bridge call, whereas the time services
    // return 0 and leave such a failure unreported. A bad value is decided inside the bracket: the
    // local interrupt calls are still made, BRIZEL_E_INVAL replaces any bridge failure, and the
    // enables stay at 0x3.
    const bracket_case cases[] = {
        {"enable, no failure", board_svc_event_enable, 0x5, 0, 0, 0, "de", 0x5},
        {"enable, disable fails", board_svc_event_enable, 0x5, PLX_STATUS_FAILED, 0,
         -PLX_STATUS_FAILED, "d", 0x5},
        {"enable, enable fails", board_svc_event_enable, 0x5, 0, PLX_STATUS_INVALID_OBJECT,
         -PLX_STATUS_INVALID_OBJECT, "de", 0x5},
        {"enable, bad value beats a failed disable", board_svc_event_enable, 0x2000000,
         PLX_STATUS_FAILED, 0, BRIZEL_E_INVAL, "d", 0x3},
        {"enable, bad value", board_svc_event_enable, 0x2000000, 0, 0, BRIZEL_E_INVAL, "de",
         0x3},
        {"count, disable fails", board_svc_time_count, 0x10, PLX_STATUS_FAILED, 0, 0, "d", 0x3},
        {"count, enable fails", board_svc_time_count, 0x10, 0, PLX_STATUS_FAILED, 0, "de", 0x3},
        {"ms, disable fails", board_svc_time_ms, 1, PLX_STATUS_FAILED, 0, 0, "d", 0x3},
    };
    for (const bracket_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Known starting values: enables of 0x3 show whether the service changed them, and a count
        // of 0 makes a later non-zero count proof of a write.
        set_reg(BRIZEL_REG_EVENT_ENABLE, 0x3);
        set_reg(BRIZEL_REG_TIME_COUNT, 0);
        plxsim_trace_clear();
        // Each fault covers one call and is armed after the trace is cleared. A faulted call is
        // still traced, which is why a failed disable shows as "d".
        if (c.disable_status != 0)
            plxsim_fault(PLXSIM_INTERRUPT_DISABLE, plx, c.disable_status, 1);
        if (c.enable_status != 0) plxsim_fault(PLXSIM_INTERRUPT_ENABLE, plx, c.enable_status, 1);

        int32_t v = c.value;
        EXPECT_EQ(call(c.svc, &v), c.result);
        EXPECT_EQ(local_irq_calls(), c.calls);
        EXPECT_EQ(reg(BRIZEL_REG_EVENT_ENABLE) & 0xFFFFFF, c.enable_after);
        // Only the time services write the count: 0x10 is stored directly, and 1 ms becomes 3332,
        // so the register cannot still be zero.
        if (c.svc != board_svc_event_enable) {
            EXPECT_NE(reg(BRIZEL_REG_TIME_COUNT) & 0xFFFFFF, 0u) << "count written anyway";
        }
        // Disarms whatever is left before the next row, so a fault cannot affect a case it was not
        // meant for.
        plxsim_fault_clear();
    }
}

} // namespace
