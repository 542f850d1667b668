/*
 * Checks the slot-to-handle mapping both ways: a round trip over slots -1 to 31, fixed values, and
 * -22 for what lies outside.
 */
#include <gtest/gtest.h>

#include "api/handle.h"

namespace {

TEST(Handle, EncodeDecodeAreExactInverses)
{
    for (int slot = -1; slot < 32; ++slot) {
        int32_t h = 0, back = -100;
        ASSERT_EQ(0, handle_encode(slot, &h)) << slot;
        EXPECT_EQ(0, h & ~0xFFFF) << slot;
        ASSERT_EQ(0, handle_decode(h, &back)) << slot;
        EXPECT_EQ(slot, back);
    }
}

TEST(Handle, KnownValues)
{
    // From slot 0 up, the low four slot bits sit in handle bits 4 to 7 and the fifth in bit 12: 15
    // gives 0xCFF7, 16 gives 0xDF07.
    struct {
        int slot, handle;
    } cases[] = {{-1, 0x8FA7}, {0, 0xCF07}, {1, 0xCF17}, {15, 0xCFF7}, {16, 0xDF07}, {31, 0xDFF7}};
    for (auto &c : cases) {
        int32_t h = 0;
        EXPECT_EQ(0, handle_encode(c.slot, &h));
        EXPECT_EQ(c.handle, h) << c.slot;
    }
    int32_t h = 0;
    EXPECT_EQ(-22, handle_encode(-2, &h));
    EXPECT_EQ(-22, handle_encode(32, &h));
}

TEST(Handle, DecodeRefusesEverythingElse)
{
    const int32_t bad[] = {0, 1, 0xCF08, 0xCF07 | 0x10000, 0xCF06, 0x8FA7 | 0x10000,
                           -1, 0x7FFFFFFF, static_cast<int32_t>(0x8000CF07), 0xEF07, 0x4F07};
    for (int32_t h : bad) {
        // 77 is no slot, so finding it afterwards shows that a refused decode writes nothing.
        int32_t slot = 77;
        EXPECT_EQ(-22, handle_decode(h, &slot)) << std::hex << h;
        EXPECT_EQ(77, slot);
    }
}

} // namespace
