// Board attach, detach, reset and interrupt routine against the simulated board.
#include <gtest/gtest.h>

#include <vector>

#include "board/brizel.h"
#include "sim/plxsim.h"
#include "tests/unit/fixture/board_fixture.h"

namespace {

// One access of the board's registers as the simulator's trace shows it:
// BAR2 offset, width in bits and value.
struct reg_access {
    bool write;
    uint32_t offset;
    int width;
    uint32_t value;
    // Lets whole vectors of accesses be compared, so an expectation fixes the order and number of
    // accesses as well as their contents.
    bool operator==(const reg_access &o) const
    {
        return write == o.write && offset == o.offset && width == o.width && value == o.value;
    }
};

// The test framework uses this to print a mismatch. The switch to decimal matters for the width,
// since a 32-bit access would otherwise show as 20.
std::ostream &operator<<(std::ostream &os, const reg_access &a)
{
    return os << (a.write ? "{W 0x" : "{R 0x") << std::hex << a.offset << ", " << std::dec
              << a.width << ", 0x" << std::hex << a.value << "}";
}

// A read or write of the register that a definition names.
reg_access R(uint32_t reg_def, int width, uint32_t value)
{
    // Only the offset is taken from the definition. The width is given by the test, so an access
    // of the wrong size fails even when offset and value are right.
    return {false, BRIZEL_REG_DEF_OFFSET(reg_def), width, value};
}
reg_access W(uint32_t reg_def, int width, uint32_t value)
{
    return {true, BRIZEL_REG_DEF_OFFSET(reg_def), width, value};
}

// The board's register accesses in the trace, in order.
std::vector<reg_access> traced_accesses(bool writes_only)
{
    std::vector<reg_access> out;
    plxsim_trace_entry e;
    // The trace is read by index until the simulator has no further entry.
    for (int i = 0; plxsim_trace_get(i, &e); ++i) {
        bool write = e.call == PLXSIM_BOARD_WRITE;
        if (!write && (writes_only || e.call != PLXSIM_BOARD_READ)) continue;
        // For a register access, arg0 is the offset, arg1 the value and status the size in bytes,
        // so a status of 4 becomes a width of 32. Offsets from 0x20 up are left out.
        if (e.arg0 < 0x20) out.push_back({write, e.arg0, e.status * 8, e.arg1});
    }
    return out;
}

// Setup attaches a simulated board and turns on register tracing. Tests then prepare registers
// through the simulator, call one board function, and compare both the traced accesses and the
// final register contents.
class Board : public ::testing::Test {
protected:
    void SetUp() override
    {
        plxsim_reset();
        plx = plxsim_add_preset(PLXSIM_BRIZEL_9056);
        dev = tf_attach(plx);
        ASSERT_NE(dev, nullptr);
        // The board's registers are reached through BAR2, so a missing mapping stops the test
        // before any register is touched.
        base = reinterpret_cast<uintptr_t>(dev->bar[2].user_addr);
        ASSERT_NE(base, 0u);
        // Attaching leaves entries of its own. The trace is emptied so that a test sees only the
        // accesses it causes.
        plxsim_trace_clear();
        plxsim_trace_registers(1);
    }
    void TearDown() override
    {
        tf_detach(dev);
    }

    std::vector<reg_access> board_writes() const { return traced_accesses(true); }
    int bus_writes() const { return static_cast<int>(traced_accesses(true).size()); }
    uint32_t reg(uint32_t reg_def) const
    {
        return plxsim_board_reg(plx, BRIZEL_REG_DEF_OFFSET(reg_def));
    }
    // Sets the register inside the simulator, not over the bus, so it adds no write to the trace.
    // Tests can prepare values after tracing starts and still expect exact lists.
    void set_reg(uint32_t reg_def, uint32_t v)
    {
        plxsim_board_reg_set(plx, BRIZEL_REG_DEF_OFFSET(reg_def), v);
    }
    int trace_calls(int call, uint32_t arg0) const
    {
        int n = 0;
        plxsim_trace_entry e;
        // The comparison counts as 0 or 1. Call and first argument must both match, so a disable
        // of other sources is not counted.
        for (int i = 0; plxsim_trace_get(i, &e); ++i) n += e.call == call && e.arg0 == arg0;
        return n;
    }

    int plx = -1;
    dev_data *dev = nullptr;
    uintptr_t base = 0;
};

// The quiet values: control off, channel enables off, every flag cleared.
const std::vector<reg_access> quiet_writes = {
    W(BRIZEL_REG_CONTROL, 8, 0x00),
    W(BRIZEL_REG_EVENT_ENABLE, 32, 0),
    W(BRIZEL_REG_EVENT_STATUS, 32, 0xFFFFFF),
};

TEST_F(Board, AttachQuietsTheBoardAndDisablesEveryBridgeSource)
{
    // Registers, flags and the user count are made non-zero first; otherwise the zeros checked
    // below could simply be what was there before.
    set_reg(BRIZEL_REG_CONTROL, 0xC0);
    set_reg(BRIZEL_REG_EVENT_ENABLE, 0xFFFFFF);
    plxsim_channel_event(plx, 0xFFFFFF);
    dev->irq_users = 1;

    EXPECT_EQ(board_attach(dev), 0);

    EXPECT_EQ(board_writes(), quiet_writes);
    EXPECT_EQ(reg(BRIZEL_REG_CONTROL) & 0xFF, 0u);
    EXPECT_EQ(reg(BRIZEL_REG_EVENT_ENABLE) & 0xFFFFFF, 0u);
    // The status register clears the bits that are written as 1, so writing 0xFFFFFF leaves zero
    // in all 24 flags.
    EXPECT_EQ(reg(BRIZEL_REG_EVENT_STATUS) & 0xFFFFFF, 0u);
    EXPECT_EQ(plxsim_bridge_enables(plx), 0u);
    EXPECT_EQ(trace_calls(PLXSIM_INTERRUPT_DISABLE, 0xFF), 1);
    // The interrupt user count restarts at zero together with the bridge's sources, which keeps
    // the two in step.
    EXPECT_EQ(dev->irq_users, 0u);
}

// Detach makes the same three register writes as attach, in the same order, and also disables the
// bridge's sources and resets the user count.
TEST_F(Board, DetachQuietsTheBoardThenClearsTheInterruptState)
{
    set_reg(BRIZEL_REG_CONTROL, 0xC0);
    set_reg(BRIZEL_REG_EVENT_ENABLE, 0x00F00F);
    plxsim_channel_event(plx, 0x0000FF);
    dev->irq_users = 1;

    board_detach(dev);

    EXPECT_EQ(board_writes(), quiet_writes);
    EXPECT_EQ(reg(BRIZEL_REG_EVENT_STATUS) & 0xFFFFFF, 0u);
    EXPECT_EQ(trace_calls(PLXSIM_INTERRUPT_DISABLE, 0xFF), 1);
    EXPECT_EQ(dev->irq_users, 0u);
}

// Null register addresses stand for a board whose registers are not available. Register writes are
// skipped, but the bridge's interrupts must still be disabled and the user count reset.
TEST_F(Board, DetachWithoutRegisterAddressesWritesNothing)
{
    dev->reg_control = nullptr;
    dev->reg_time_count = nullptr;
    dev->reg_event_enable = nullptr;
    dev->reg_event_status = nullptr;
    dev->reg_14 = nullptr;
    dev->reg_1c = nullptr;
    dev->reg_0c = nullptr;
    dev->irq_users = 1;
    // Passing 1 restarts the simulator's write count, which gives a second check beside the trace
    // that nothing reached the board.
    plxsim_board_write_count(plx, 1);

    board_detach(dev);

    EXPECT_EQ(bus_writes(), 0);
    EXPECT_EQ(plxsim_board_write_count(plx, 0), 0);
    EXPECT_EQ(trace_calls(PLXSIM_INTERRUPT_DISABLE, 0xFF), 1);
    EXPECT_EQ(dev->irq_users, 0u);
}

// Each register starts with its bits set, so a missing reset write would show. The channel enables
// go off first, before the other registers change. Control gets 0x1F, which has bits 6 and 7
// clear, and 0xFFFFFF clears the 24 flags.
TEST_F(Board, InitializeWritesTheSevenResetValuesInOrder)
{
    set_reg(BRIZEL_REG_CONTROL, 0xC0);
    set_reg(BRIZEL_REG_EVENT_ENABLE, 0xFFFFFF);
    set_reg(BRIZEL_REG_0C, 0xFFFF);
    set_reg(BRIZEL_REG_14, 0xFFFFFF);
    set_reg(BRIZEL_REG_TIME_COUNT, 0xFFFFFF);
    set_reg(BRIZEL_REG_1C, 0xFF);
    plxsim_channel_event(plx, 0xFFFFFF);

    EXPECT_EQ(board_initialize(dev), 0);

    const std::vector<reg_access> expected = {
        W(BRIZEL_REG_EVENT_ENABLE, 32, 0),
        W(BRIZEL_REG_CONTROL, 8, 0x1F),
        W(BRIZEL_REG_EVENT_STATUS, 32, 0xFFFFFF),
        W(BRIZEL_REG_0C, 16, 0),
        W(BRIZEL_REG_14, 32, 0),
        W(BRIZEL_REG_TIME_COUNT, 32, 0),
        W(BRIZEL_REG_1C, 8, 0),
    };
    EXPECT_EQ(board_writes(), expected);
    // The control event and the mode bit are off after every reset.
    EXPECT_EQ(reg(BRIZEL_REG_CONTROL) & 0xC0, 0u);
    EXPECT_EQ(reg(BRIZEL_REG_EVENT_STATUS) & 0xFFFFFF, 0u);
    EXPECT_EQ(reg(BRIZEL_REG_TIME_COUNT) & 0xFFFFFF, 0u);
}

// A pending wait that listens to every board event and to the spurious
// report, so each outcome of the routine shows in its record.
class BoardIsr : public Board {
protected:
    void SetUp() override
    {
        Board::SetUp();
        // A fatal assertion in the base setup returns only from that function. Without this check,
        // listen() would go on to use a null dev.
        if (HasFatalFailure()) return;
        listen();
    }
    // Must be called again before each run that expects a wake: waking overwrites the masks in req
    // and takes the node off the list.
    void listen()
    {
        req = {};
        req.main_mask = BRIZEL_WAIT_MAIN_SPURIOUS;
        req.board_mask = BRIZEL_WAIT_BOARD_ALL;
        node = {};
        node.req = &req;
        dev->wait_list = &node;
    }
    void run_isr()
    {
        // The trace is cleared on each run, so the accesses checked afterwards belong to the
        // latest call. The routine is called with the device's register lock held.
        plxsim_trace_clear();
        dev_reg_lock(dev);
        board_isr(dev);
        dev_reg_unlock(dev);
    }
    // True when the routine woke the wait with exactly these masks.
    ::testing::AssertionResult woke(uint32_t main, uint32_t board) const
    {
        // An empty list is the sign that the routine removed the wait. The masks in req then hold
        // what happened instead of what was listened for.
        if (dev->wait_list != nullptr) return ::testing::AssertionFailure() << "wait not woken";
        if (req.flags != BRIZEL_WAIT_DONE || req.main_mask != main || req.board_mask != board)
            return ::testing::AssertionFailure()
                   << std::hex << "flags 0x" << req.flags << " main 0x" << req.main_mask
                   << " board 0x" << req.board_mask;
        return ::testing::AssertionSuccess();
    }
    void TearDown() override
    {
        // The node is a member of the fixture. It is unlinked before detach so that the device
        // does not keep pointing at it when a test ended without a wake.
        dev->wait_list = nullptr;
        Board::TearDown();
    }

    wait_req req{};
    wait_node node{};
};

// One row gives the board's state before the interrupt, then the expected wake masks, the exact
// register traffic and the channel flags left over.
struct isr_case {
    const char *name;
    uint32_t enable;
    uint32_t flags; // channel flags raised by the board
    bool control_event;
    uint32_t control; // bits 6 and 7 and any others set directly
    uint32_t woke_main;
    uint32_t woke_board;
    std::vector<reg_access> accesses; // every register access, in order
    uint32_t status_after;
};

const uint32_t EN = BRIZEL_REG_EVENT_ENABLE, ST = BRIZEL_REG_EVENT_STATUS,
               CT = BRIZEL_REG_CONTROL;

// The routine reads enable then status, and the control register only when
// no enabled channel event is pending; it acknowledges only what it reports.
TEST_F(BoardIsr, ReportsAndAcknowledgesOnlyWhatIsPendingAndEnabled)
{
    // In the first row, enable 0x5 and status 0x7 share 0x5. That is reported and written back,
    // leaving 0x2, and control is not read. In the control rows the event adds bit 3: 0x40 becomes
    // 0x48, which counts because bit 6 is set, while 0x88 lacks bit 6 and ends as spurious.
    const isr_case cases[] = {
        {"enabled channels", 0x000005, 0x000007, false, 0x00, 0, 0x000005,
         {R(EN, 32, 0x5), R(ST, 32, 0x7), W(ST, 32, 0x5)}, 0x000002},
        {"channel 23", 0xFFFFFF, 0x800000, false, 0x00, 0, 0x800000,
         {R(EN, 32, 0xFFFFFF), R(ST, 32, 0x800000), W(ST, 32, 0x800000)}, 0},
        {"pending but not enabled", 0x000000, 0x000003, false, 0x00, BRIZEL_WAIT_MAIN_SPURIOUS,
         0, {R(EN, 32, 0), R(ST, 32, 0x3), R(CT, 8, 0x00)}, 0x000003},
        {"enabled but not pending", 0x00FFFF, 0x010000, false, 0x00, BRIZEL_WAIT_MAIN_SPURIOUS,
         0, {R(EN, 32, 0xFFFF), R(ST, 32, 0x10000), R(CT, 8, 0x00)}, 0x010000},
        {"control flag without enable", 0, 0, true, 0x80, BRIZEL_WAIT_MAIN_SPURIOUS, 0,
         {R(EN, 32, 0), R(ST, 32, 0), R(CT, 8, 0x88)}, 0},
        {"control enable without flag", 0, 0, false, 0xC0, BRIZEL_WAIT_MAIN_SPURIOUS, 0,
         {R(EN, 32, 0), R(ST, 32, 0), R(CT, 8, 0xC0)}, 0},
        {"control event", 0, 0, true, 0x40, 0, BRIZEL_WAIT_BOARD_CONTROL,
         {R(EN, 32, 0), R(ST, 32, 0), R(CT, 8, 0x48), W(CT, 8, 0x48)}, 0},
        {"control event in mode 1", 0, 0, true, 0xC0, 0, BRIZEL_WAIT_BOARD_CONTROL,
         {R(EN, 32, 0), R(ST, 32, 0), R(CT, 8, 0xC8), W(CT, 8, 0xC8)}, 0},
        {"control event beside not enabled flags", 0x000001, 0x000002, true, 0x40, 0,
         BRIZEL_WAIT_BOARD_CONTROL,
         {R(EN, 32, 0x1), R(ST, 32, 0x2), R(CT, 8, 0x48), W(CT, 8, 0x48)}, 0x000002},
    };
    for (const isr_case &c : cases) {
        SCOPED_TRACE(c.name);
        set_reg(BRIZEL_REG_CONTROL, c.control);
        set_reg(BRIZEL_REG_EVENT_ENABLE, c.enable);
        // Removes flags left by the row before, such as the 0x2 of the first one. Control is
        // likewise set before the event is raised, because the event adds its bit to the value
        // already there.
        set_reg(BRIZEL_REG_EVENT_STATUS, 0);
        if (c.flags != 0) plxsim_channel_event(plx, c.flags);
        if (c.control_event) plxsim_control_event(plx);
        listen();

        run_isr();

        EXPECT_TRUE(woke(c.woke_main, c.woke_board));
        EXPECT_EQ(traced_accesses(false), c.accesses);
        EXPECT_EQ(reg(BRIZEL_REG_EVENT_STATUS) & 0xFFFFFF, c.status_after);
    }
}

// The value 0xF7 plus the event's bit 3 is 0xFF. The acknowledge keeps bits 6 and 7 and writes bit
// 3 as 1, giving 0xC8. Bit 3 clears because it was written as 1, the other low bits because they
// were written as 0, so 0xC0 remains.
TEST_F(BoardIsr, ControlAcknowledgeKeepsBits6And7AndClearsTheOthers)
{
    set_reg(BRIZEL_REG_CONTROL, 0xF7);
    plxsim_control_event(plx);
    ASSERT_EQ(reg(BRIZEL_REG_CONTROL) & 0xFF, 0xFFu);

    run_isr();

    EXPECT_TRUE(woke(0, BRIZEL_WAIT_BOARD_CONTROL));
    const std::vector<reg_access> ack = {W(BRIZEL_REG_CONTROL, 8, 0xC8)};
    EXPECT_EQ(board_writes(), ack);
    EXPECT_EQ(reg(BRIZEL_REG_CONTROL) & 0xFF, 0xC0u);
}

// One run handles either channel events or the control event, not both. The first run leaves
// control at 0x48, still pending. The second acknowledges it, leaving 0x40, and the third finds
// nothing.
TEST_F(BoardIsr, ControlEventBehindChannelEventsWaitsForTheNextInterrupt)
{
    set_reg(BRIZEL_REG_CONTROL, 0x40);
    set_reg(BRIZEL_REG_EVENT_ENABLE, 0x000003);
    plxsim_channel_event(plx, 0x000001);
    plxsim_control_event(plx);

    run_isr();
    EXPECT_TRUE(woke(0, 0x000001));
    EXPECT_EQ(reg(BRIZEL_REG_CONTROL) & 0x48, 0x48u);

    listen();
    run_isr();
    EXPECT_TRUE(woke(0, BRIZEL_WAIT_BOARD_CONTROL));
    EXPECT_EQ(reg(BRIZEL_REG_CONTROL) & 0x48, 0x40u);

    listen();
    run_isr();
    EXPECT_TRUE(woke(BRIZEL_WAIT_MAIN_SPURIOUS, 0));
    // Refers to the third run alone, since each run clears the trace: a spurious interrupt
    // acknowledges nothing.
    EXPECT_EQ(bus_writes(), 0);
}

} // namespace
