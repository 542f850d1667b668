// The board's registers on plain memory: the values attach, first open,
// BRIZEL_IOCTL_INITIALIZE, last close and detach leave, and what each board
// service writes, with nothing else changed.
#include <algorithm>
#include <functional>

#include "tests/kit/suite/kit_fixture.h"

namespace {

// One register write: the low `size` bytes of `value` at `offset`.
struct reg_write {
    // Counted from the start of BAR2.
    uint32_t offset;
    unsigned size;
    uint32_t value;
};

// The quiet board of attach and detach.
const std::vector<reg_write> quiet_writes = {{0x00, 1, 0x00}, {0x10, 4, 0}, {0x08, 4, 0xFFFFFF}};
// The reset of first open, last close and BRIZEL_IOCTL_INITIALIZE; 0x04 is
// only ever read.
const std::vector<reg_write> reset_writes = {{0x10, 4, 0}, {0x00, 1, 0x1F}, {0x08, 4, 0xFFFFFF},
                                             {0x0C, 2, 0},  {0x14, 4, 0},   {0x18, 4, 0},
                                             {0x1C, 1, 0}};

// The steps form one life of the library and must run in this order: each relies on the state the
// step before it left. The plain fixture is used because init, open, close and unload are
// themselves under test. The kit's BAR access also works while nothing is mapped, which the first
// and last steps need.
TEST_F(KitTest, RegistersTakeTheirResetValues)
{
    struct step {
        const char *name;
        std::function<void()> run;
        // Refers to one of the two tables above, which outlive the array.
        const std::vector<reg_write> &writes;
        bool endian; // the bridge's endian descriptor, BAR0 0x0C, set to 0
    };
    const step steps[] = {
        {"attach (init)", [&] { init(); }, quiet_writes, true},
        {"first open", [&] { open_board(); }, reset_writes, false},
        {"BRIZEL_IOCTL_INITIALIZE", [&] { ASSERT_EQ(0, ioctl(BRIZEL_IOCTL_INITIALIZE, nullptr)); },
         reset_writes, false},
        {"last close", [&] { ASSERT_EQ(0, lib.close(BOARD0)); }, reset_writes, false},
        {"detach (unload)", [&] { unload(); }, quiet_writes, false},
    };
    uint8_t seed = 0x21;
    for (const step &s : steps) {
        SCOPED_TRACE(s.name);
        bytes board = pattern(BAREKIT_BAR2_SIZE, seed), bridge(BAREKIT_BAR0_SIZE, seed);
        // A new seed for each step keeps the values left by one step from passing as the result of
        // the next.
        seed = (uint8_t)(seed + 0x44);
        set_bar(2, board);
        set_bar(0, bridge);
        // The expected image is the pattern with only the listed writes on top. At first open,
        // byte 0x00 goes from 0x65 to 0x1F while byte 0x01 must stay 0xA0, because that write is
        // one byte wide.
        for (const reg_write &w : s.writes)
            put_le(board, w.offset, w.size, w.value);
        if (s.endian)
            bridge[0x0C] = 0;
        // An ASSERT inside a lambda leaves only the lambda; this wrapper makes its failure end the
        // test before later steps run on a broken state.
        ASSERT_NO_FATAL_FAILURE(s.run());
        EXPECT_EQ("", image_diff(board, bar(2))) << "in BAR2";
        EXPECT_EQ("", image_diff(bridge, bar(0))) << "in BAR0";
    }
}

struct service_case {
    const char *name;
    int code;
    // The block as passed in. In the cases named "get", -1 asks for the current value instead of
    // setting one.
    int32_t in;
    int status;
    int32_t out; // the block afterwards, unchanged when refused
    // Laid over the pattern before the call, for services whose result depends on what the
    // registers hold.
    std::vector<field> board; // shown by the board before the call
    // The complete change expected in BAR2; an empty list means that not one byte of its page may
    // differ.
    std::vector<field> writes;
    // Also true for the event enable get and its refused value: that service brackets the call
    // with disable and enable whatever the outcome.
    bool local_off; // the local interrupt disabled around the call, then enabled again
};

using ServiceTest = BoardTest;

// Counts 1 ms = 3332, 2000 ms = 6666665, 1 us = 2, 300 us = 999; a count of
// 3332 reads back as 1 ms and 1000 us.
TEST_F(ServiceTest, EachServiceWritesItsFieldsOnly)
{
    // Clears the low six bits of the byte at 0x00 and keeps its top two bits and the three bytes
    // above: 0x93 becomes 0x80.
    const field control_low_cleared = {0x00, 0x3F, 0};
    // The get cases put nonzero bits in the top byte to prove that only 24 bits are used:
    // 0xAB000D04 reads as 0x000D04, which is 3332. Event enable spans two registers: 0x1000001
    // puts 0x000001 at 0x10 and its bit 24 into bit 6 of the byte at 0x00, and the get joins
    // 0x000005 and that bit into 0x1000005. A set rewrites both top bits of that byte, so 0xC0
    // becomes 0x00 when bit 24 is absent.
    const service_case cases[] = {
        {"query items", BRIZEL_IOCTL_QUERY, 0, 0, 2, {}, {}, false},
        {"query board type", BRIZEL_IOCTL_QUERY, 1, 0, 0x1A, {}, {}, false},
        {"query another item", BRIZEL_IOCTL_QUERY, 7, 0, -1, {}, {}, false},
        {"time count set", BRIZEL_IOCTL_TIME_COUNT, 0x123456, 0, 0x123456, {},
         {control_low_cleared, {0x18, 0xFFFFFF, 0x123456}}, true},
        {"time count get", BRIZEL_IOCTL_TIME_COUNT, -1, 0, 3332, {{0x18, ~0u, 0xAB000D04}}, {},
         false},
        {"time count too large", BRIZEL_IOCTL_TIME_COUNT, 0x1000000, -22, 0x1000000, {}, {}, false},
        {"time 1 ms", BRIZEL_IOCTL_TIME_MS, 1, 0, 1, {},
         {control_low_cleared, {0x18, 0xFFFFFF, 3332}}, true},
        {"time 2000 ms", BRIZEL_IOCTL_TIME_MS, 2000, 0, 2000, {},
         {control_low_cleared, {0x18, 0xFFFFFF, 6666665}}, true},
        {"time in ms get", BRIZEL_IOCTL_TIME_MS, -1, 0, 1, {{0x18, ~0u, 0xAB000D04}}, {}, false},
        {"time 2001 ms", BRIZEL_IOCTL_TIME_MS, 2001, -22, 2001, {}, {}, false},
        {"time 1 us", BRIZEL_IOCTL_TIME_US, 1, 0, 1, {}, {control_low_cleared, {0x18, 0xFFFFFF, 2}},
         true},
        {"time 300 us", BRIZEL_IOCTL_TIME_US, 300, 0, 300, {},
         {control_low_cleared, {0x18, 0xFFFFFF, 999}}, true},
        {"time in us get", BRIZEL_IOCTL_TIME_US, -1, 0, 1000, {{0x18, ~0u, 0xAB000D04}}, {}, false},
        {"event enable with the control event", BRIZEL_IOCTL_EVENT_ENABLE, 0x1000001, 0, 0x1000001,
         {}, {{0x10, 0xFFFFFF, 0x000001}, {0x00, 0xC0, 0x40}}, true},
        {"event enable without it", BRIZEL_IOCTL_EVENT_ENABLE, 0xABCDEF, 0, 0xABCDEF,
         {{0x00, 0xFF, 0xC0}}, {{0x10, 0xFFFFFF, 0xABCDEF}, {0x00, 0xC0, 0x00}}, true},
        {"event enable get", BRIZEL_IOCTL_EVENT_ENABLE, -1, 0, 0x1000005,
         {{0x10, ~0u, 0x7F000005}, {0x00, 0xFF, 0x40}}, {}, true},
        {"event enable too large", BRIZEL_IOCTL_EVENT_ENABLE, 0x2000000, -22, 0x2000000, {}, {},
         true},
        {"mode bit set", BRIZEL_IOCTL_CONTROL_BIT7, 1, 0, 1, {}, {{0x00, 0xC0, 0xC0}}, false},
        {"mode bit clear", BRIZEL_IOCTL_CONTROL_BIT7, 0, 0, 0, {}, {{0x00, 0xC0, 0x40}}, false},
        {"mode bit get", BRIZEL_IOCTL_CONTROL_BIT7, -1, 0, 1, {{0x00, 0xFF, 0x80}}, {}, false},
        {"mode bit 2", BRIZEL_IOCTL_CONTROL_BIT7, 2, -22, 2, {}, {}, false},
        {"register 04", BRIZEL_IOCTL_REG_04, 0x55, 0, 0x123456, {{0x04, ~0u, 0xAB123456}}, {},
         false},
        {"register 0C", BRIZEL_IOCTL_REG_0C, 0xBEEF, 0, 0xBEEF, {}, {{0x0C, 0xFFFF, 0xBEEF}},
         false},
        {"register 0C too large", BRIZEL_IOCTL_REG_0C, 0x10000, -22, 0x10000, {}, {}, false},
        {"register 14", BRIZEL_IOCTL_REG_14, 0x123456, 0, 0x123456, {},
         {{0x14, 0xFFFFFF, 0x123456}}, false},
        {"register 1C", BRIZEL_IOCTL_REG_1C, 0xFF, 0, 0xFF, {}, {{0x1C, 0xFF, 0xFF}}, false},
        {"register 1C too large", BRIZEL_IOCTL_REG_1C, 0x100, -22, 0x100, {}, {}, false},
        // Plain memory keeps the 1s written; a board would clear those flags.
        {"event status set", BRIZEL_IOCTL_EVENT_STATUS, 3, 0, 3, {}, {{0x08, 0xFFFFFF, 3}},
         false},
        {"event status get", BRIZEL_IOCTL_EVENT_STATUS, -1, 0, 0x00ABCD, {{0x08, ~0u, 0x5500ABCD}},
         {}, false},
    };
    uint8_t seed = 0x93;
    for (const service_case &c : cases) {
        SCOPED_TRACE(c.name);
        bytes board = pattern(BAREKIT_BAR2_SIZE, seed);
        seed = (uint8_t)(seed + 0x2F);
        apply(board, c.board);
        set_bar(2, board);
        // Read back after set_bar, so it also holds the bytes of the page in front of the BAR,
        // which the call must leave alone.
        bytes expected = page(2);
        ASSERT_FALSE(expected.empty());
        // The BAR sits at the end of its page: a 32-byte BAR in a 4096-byte page would start at
        // 4064.
        uint32_t base = (uint32_t)expected.size() - BAREKIT_BAR2_SIZE;
        // Field offsets count from the BAR, so its part is cut out, changed and copied back into
        // the page image.
        bytes image(expected.begin() + base, expected.end());
        apply(image, c.writes);
        std::copy(image.begin(), image.end(), expected.begin() + base);
        // The counts run on from case to case and include opening the board, so each case is
        // judged by the difference.
        int disables = kit.calls(BAREKIT_INTERRUPT_DISABLE);
        int enables = kit.calls(BAREKIT_INTERRUPT_ENABLE);

        // The service writes its answer into the block, so it gets a copy and the table stays
        // constant.
        int32_t value = c.in;
        EXPECT_EQ(c.status, ioctl(c.code, &value));
        EXPECT_EQ(c.out, value);
        EXPECT_EQ("", image_diff(expected, page(2), base)) << "in BAR2's page";
        EXPECT_EQ(c.local_off ? 1 : 0, kit.calls(BAREKIT_INTERRUPT_DISABLE) - disables);
        EXPECT_EQ(c.local_off ? 1 : 0, kit.calls(BAREKIT_INTERRUPT_ENABLE) - enables);
        // Checked after every case, so a service that turned the local interrupt off and did not
        // restore it would fail here.
        EXPECT_EQ(0x07, kit.enables()) << "the bridge's enables afterwards";
    }
}

} // namespace
