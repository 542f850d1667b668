// The entry points' argument checks and the handle scheme.
#include <cstring>

#include "tests/e2e/e2e_fixture.h"

namespace {

// The information device bypasses the board table: its fixed handle 36775 comes back before init,
// after a failed init and after a good one, with either share value. Closing it three times also
// succeeds.
TEST_F(LibTest, InformationDeviceOpensInEveryState)
{
    EXPECT_EQ(36775, lib.open(-1, 0, 1)); // before init
    EXPECT_EQ(36775, lib.open(-1, 0, 1));
    EXPECT_EQ(-19, lib.init());           // no board: a failed init
    EXPECT_EQ(36775, lib.open(-1, 0, 1));
    // The preset has to follow the failed init, since that failure depends on there being no board
    // to find.
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    EXPECT_EQ(0, lib.init());
    EXPECT_EQ(36775, lib.open(-1, 1, 1));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(0, lib.close(36775));
    int value = 0;
    // The result is -1 here, not the -22 that a malformed handle gets: the handle is recognised,
    // but the query is not served on it.
    EXPECT_EQ(-1, lib.ioctl(36775, BRIZEL_IOCTL_QUERY, &value));
}

// One call of lib.open and its expected result; open_ref is passed as the third argument.
struct open_case {
    int index, share, open_ref, expect;
};

TEST_F(LibTest, OpenArgumentChecksInOrder)
{
    init_with_boards(1);
    // The rows that break two rules fix the order. Index -2 with open_ref 0 gives -22, so the
    // index is tested before the reference; empty slot 3 with open_ref 0 gives -14, so the
    // reference is tested before the slot. Indexes 32 and 1000 lie past the last slot and are
    // answered like an empty one, with -19.
    const open_case cases[] = {
        {-2, 1, 0, -22}, // the index test comes first
        {-5, 1, 1, -22},
        {0, 1, 0, -14},
        {3, 1, 0, -14},  // even for an empty slot
        {3, 1, 1, -19},
        {32, 1, 1, -19},
        {1000, 1, 1, -19},
    };
    for (const open_case &c : cases)
        EXPECT_EQ(c.expect, lib.open(c.index, c.share, c.open_ref))
            << c.index << "," << c.share << "," << c.open_ref;
}

// A well-formed board handle is refused with -19 as long as no init has filled the slots, even
// though the board is already present.
TEST_F(LibTest, BoardOpensBeforeInitAreRefused)
{
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    EXPECT_EQ(-19, lib.open(0, 1, 1));
    EXPECT_EQ(-19, lib.close(BOARD0));
}

// Share flags of two opens in a row, and what the second returns; the first must succeed in each
// row.
struct share_case {
    int first_share, second_share, second_expect;
};

// Two opens coexist only when both ask to share. A shared first open still refuses an exclusive
// second one with -16.
TEST_F(LibTest, ShareRuleDecidedByTheFirstOpener)
{
    init_with_boards(1);
    const share_case cases[] = {{1, 1, BOARD0}, {0, 1, -16}, {1, 0, -16}, {0, 0, -16}};
    for (const share_case &c : cases) {
        EXPECT_EQ(BOARD0, lib.open(0, c.first_share, 1));
        EXPECT_EQ(c.second_expect, lib.open(0, c.second_share, 1));
        // A refused open does not count as an open, so one close undoes it. The board must be
        // fully closed before the next row, or that row's first open would be judged as a second
        // opener.
        int closes = c.second_expect == BOARD0 ? 2 : 1;
        for (int i = 0; i < closes; ++i)
            EXPECT_EQ(0, lib.close(BOARD0));
    }
}

TEST_F(LibTest, SecondCloseOfTwoSharedOpensStopsTheInterruptService)
{
    init_with_boards(1);
    EXPECT_EQ(BOARD0, lib.open(0, 1, 1));
    EXPECT_EQ(BOARD0, lib.open(0, 1, 1));
    EXPECT_EQ(1, plxsim_notifications_armed(0));
    EXPECT_EQ(0, lib.close(BOARD0));
    EXPECT_EQ(1, plxsim_notifications_armed(0)); // still open once
    EXPECT_EQ(0, lib.close(BOARD0));
    EXPECT_EQ(0, plxsim_notifications_armed(0));
    // Closing a closed board runs the last-close routine again and succeeds.
    plxsim_board_reg_set(0, 0x10, 0x123);
    EXPECT_EQ(0, lib.close(BOARD0));
    // The 0x123 was planted after the real last close, so the zero comes from the repeated reset.
    EXPECT_EQ(0u, plxsim_board_reg(0, 0x10)); // the reset ran
}

TEST_F(LibTest, MalformedHandlesAreRefused)
{
    init_with_boards(1);
    // Slots are 16 apart, so BOARD0 + 1 and BOARD0 | 0x8 spoil the low four bits; 0x10000 lies
    // above the 16 bits a handle uses, and 0x8FA6 is one less than 36775.
    const int bad[] = {BOARD0 + 1, BOARD0 | 0x10000, 0, -1, 0x8FA6, BOARD0 | 0x8};
    for (int h : bad) {
        char buf[8];
        int value = 0;
        EXPECT_EQ(-22, lib.close(h)) << h;
        EXPECT_EQ(-22, lib.ioctl(h, BRIZEL_IOCTL_QUERY, &value)) << h;
        EXPECT_EQ(-22, lib.read(h, buf, sizeof buf)) << h;
    }
}

TEST_F(LibTest, EmptySlotHandle)
{
    init_with_boards(1);
    // Well formed, but only slot 0 holds a board, so close and ioctl answer -19 and not the -22 of
    // a malformed handle.
    int slot1 = BOARD0 + 16;
    int value = 0;
    char buf[8];
    EXPECT_EQ(-19, lib.close(slot1));
    EXPECT_EQ(-19, lib.ioctl(slot1, BRIZEL_IOCTL_QUERY, &value));
    EXPECT_EQ(-1, lib.read(slot1, buf, sizeof buf)); // boards have no read; slot not checked
    EXPECT_EQ(-1, lib.read(BOARD0, buf, sizeof buf));
}

TEST_F(LibTest, IoctlReachesABoardThatWasNeverOpened)
{
    init_with_boards(1);
    // The same integer carries the selector in and the answer out.
    int32_t value = BRIZEL_QUERY_BOARD_TYPE;
    EXPECT_EQ(0, lib.ioctl(BOARD0, BRIZEL_IOCTL_QUERY, &value));
    EXPECT_EQ(0x1A, value);
}

TEST_F(LibTest, ReadLengthKeepsItsLow28Bits)
{
    init_with_boards(1);
    char a[64], b[64];
    // Both buffers start with the same fill, so comparing the full 64 bytes also shows a copy that
    // ran past the 16 requested. Bit 28 of the first length is dropped, leaving 16.
    memset(a, 'x', sizeof a);
    memset(b, 'x', sizeof b);
    int ra = lib.read(BRIZEL_INFO_HANDLE, a, 16 + (1 << 28));
    int rb = lib.read(BRIZEL_INFO_HANDLE, b, 16);
    EXPECT_EQ(16, ra);
    EXPECT_EQ(rb, ra);
    EXPECT_EQ(0, memcmp(a, b, sizeof a));
}

TEST_F(LibTest, HandlesOfAllSlotsAreDistinctAndRoundTrip)
{
    init_with_boards(32);
    std::vector<int> handles;
    for (int slot = 0; slot < 32; ++slot) {
        int h = lib.open(slot, 1, 1);
        ASSERT_GT(h, 0) << slot;
        EXPECT_EQ(0, h & ~0xFFFF);
        handles.push_back(h);
        int32_t value = BRIZEL_QUERY_ITEMS;
        EXPECT_EQ(0, lib.ioctl(h, BRIZEL_IOCTL_QUERY, &value));
    }
    EXPECT_EQ(BOARD0, handles[0]);
    EXPECT_EQ(BOARD0 + 16 * 15, handles[15]);
    EXPECT_EQ(0xDF07, handles[16]);
    std::vector<int> sorted = handles;
    // Sorting brings equal handles together, so adjacent_find would find a duplicate from
    // whichever slots it came.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end()));
    // Closing slot 16's handle closes slot 16, not slot 0.
    EXPECT_EQ(0, lib.close(handles[16]));
    EXPECT_EQ(0, plxsim_notifications_armed(16));
    EXPECT_EQ(1, plxsim_notifications_armed(0));
    for (int slot = 0; slot < 32; ++slot)
        if (slot != 16) {
            EXPECT_EQ(0, lib.close(handles[slot]));
        }
}

} // namespace
