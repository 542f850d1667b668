// The simulator's surprise removal, which the library's removal cases rely
// on: a removed board answers nothing, a returned one starts from power-on,
// and what was opened before stays dead.
#include <atomic>
#include <functional>
#include <thread>

#include "tests/sim/sim_helpers.h"

namespace {

const uint64_t long_wait_ms = 60000; // only ever cut short by the removal

// Two boards, so that a test can tell what the removal does to board 0 from what it does to its
// neighbour. Board 0 is opened, mapped and given a notification while present; these are the
// objects that later go stale.
class SimRemoval : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        ASSERT_EQ(0, plxsim_add_preset(PLXSIM_BRIZEL_9056));
        ASSERT_EQ(1, plxsim_add_preset(PLXSIM_BRIZEL_906E));
        // A value that is neither zero nor all ones, so a read of 0x04 tells a live board from
        // both a cleared register and a missing board.
        plxsim_set_reg04(0, 0x00C0FFEE);
        ASSERT_TRUE(open_device(0, &dev, &key));
        bar0 = map_bar(&dev, 0);
        bar2 = map_bar(&dev, 2);
        ASSERT_NE(nullptr, bar0);
        ASSERT_NE(nullptr, bar2);
        PLX_INTERRUPT intr = irq_record(0x37);
        ASSERT_EQ(PLX_STATUS_OK, PlxPci_NotificationRegisterFor(&dev, &intr, &note));
    }

    PLX_DEVICE_KEY key;
    PLX_DEVICE_OBJECT dev;
    PLX_NOTIFY_OBJECT note;
    uint8_t *bar0 = nullptr, *bar2 = nullptr;
};

TEST_F(SimRemoval, BarReadsGiveAllOnesOfTheirWidthAndWritesAreDropped)
{
    // Leaves 5 in the register while the board still answers. The write of 0xF0 after the removal
    // must not replace it.
    plxsim_bus_write_32(bar2 + 0x10, 0x000005);
    plxsim_board_remove(0);
    EXPECT_EQ(0xFFu, plxsim_bus_read_8(bar2 + 0x00));
    EXPECT_EQ(0xFFFFu, plxsim_bus_read_16(bar2 + 0x0C));
    EXPECT_EQ(0xFFFFFFFFu, plxsim_bus_read_32(bar2 + 0x04));
    EXPECT_EQ(0xFFu, plxsim_bus_read_8(bar0 + 0x0C));
    EXPECT_EQ(0xFFFFFFFFu, plxsim_bus_read_32(bar0 + 0x1FC));
    // Taken after the removal, so the earlier write is already in it and the two dropped writes
    // alone could move it.
    int writes = plxsim_board_write_count(0, 0);
    plxsim_bus_write_32(bar2 + 0x10, 0x0000F0);
    plxsim_bus_write_8(bar2 + 0x00, 0x40);
    EXPECT_EQ(writes, plxsim_board_write_count(0, 0));
    // Asks the simulator for the stored register without going over the bus: it still holds 5,
    // while the bus read of the same offset below gives all ones.
    EXPECT_EQ(0x000005u, plxsim_board_reg(0, 0x10)) << "a dropped write reached the board";
    EXPECT_EQ(0xFFFFFFFFu, plxsim_bus_read_32(bar2 + 0x10));
}

// What a call may name: the device's object, its notification, its key, a
// mapping made before the removal.
struct call_args {
    PLX_DEVICE_OBJECT *dev;
    PLX_NOTIFY_OBJECT *note;
    PLX_DEVICE_KEY *key;
    void *mapped;
};

// One row per API call; the lambda hides the differing signatures and hands back just the status
// to compare.
struct plx_call_case {
    const char *name;
    std::function<PLX_STATUS(const call_args &)> call;
};

// Every call that names the device, by its object, its key or its location.
const plx_call_case device_calls[] = {
    {"DeviceOpen",
     [](const call_args &a) {
         // A local object, so the attempt cannot overwrite the fixture's, which later rows still
         // use.
         PLX_DEVICE_OBJECT other;
         return PlxPci_DeviceOpen(a.key, &other);
     }},
    {"PciRegisterRead",
     [](const call_args &a) {
         PLX_STATUS st = PLX_STATUS_OK;
         uint32_t v = PlxPci_PciRegisterRead(a.key->bus, a.key->slot, a.key->function, 0, &st);
         // This call returns the data and gives its status through a pointer. The status is passed
         // on only if the data is all ones too; otherwise OK is returned, which fails the
         // expectation.
         return v == 0xFFFFFFFFu ? st : PLX_STATUS_OK;
     }},
    {"PciBarProperties",
     [](const call_args &a) {
         PLX_PCI_BAR_PROP prop;
         return PlxPci_PciBarProperties(a.dev, 2, &prop);
     }},
    {"PciBarMap",
     [](const call_args &a) {
         void *va = nullptr;
         return PlxPci_PciBarMap(a.dev, 2, &va);
     }},
    {"PciBarUnmap",
     [](const call_args &a) {
         // The call takes the pointer's address, so it gets a copy and the shared arguments keep
         // theirs.
         void *va = a.mapped;
         return PlxPci_PciBarUnmap(a.dev, &va);
     }},
    {"InterruptEnable",
     [](const call_args &a) {
         PLX_INTERRUPT intr = irq_record(0x07);
         return PlxPci_InterruptEnable(a.dev, &intr);
     }},
    {"InterruptDisable",
     [](const call_args &a) {
         PLX_INTERRUPT intr = irq_all_ones();
         return PlxPci_InterruptDisable(a.dev, &intr);
     }},
    {"NotificationRegisterFor",
     [](const call_args &a) {
         PLX_INTERRUPT intr = irq_record(0x37);
         PLX_NOTIFY_OBJECT other;
         return PlxPci_NotificationRegisterFor(a.dev, &intr, &other);
     }},
    {"NotificationWait",
     [](const call_args &a) { return PlxPci_NotificationWait(a.dev, a.note, 0); }},
    {"NotificationStatus",
     [](const call_args &a) {
         PLX_INTERRUPT intr = irq_record(0);
         return PlxPci_NotificationStatus(a.dev, a.note, &intr);
     }},
    {"NotificationCancel",
     [](const call_args &a) { return PlxPci_NotificationCancel(a.dev, a.note); }},
    {"DeviceClose",
     [](const call_args &a) {
         PLX_DEVICE_OBJECT copy = *a.dev; // the object stays for the calls after
         return PlxPci_DeviceClose(&copy);
     }},
};

TEST_F(SimRemoval, EveryCallOnTheDeviceFailsAsNoDevice)
{
    // Faults are for a board that answers; a removed one refuses first.
    plxsim_fault(PLXSIM_PCI_BAR_MAP, 0, PLX_STATUS_FAILED, PLXSIM_ALWAYS);
    plxsim_board_remove(0);
    const call_args args = {&dev, &note, &key, bar2};
    int refused = 0;
    for (const plx_call_case &c : device_calls) {
        EXPECT_EQ(PLX_STATUS_INVALID_OBJECT, c.call(args)) << c.name;
        // Each refused call must count exactly once: 1 after DeviceOpen, 12 after DeviceClose. A
        // row that made a second library call would upset every count after it.
        EXPECT_EQ(++refused, plxsim_removed_calls(0)) << c.name;
    }
    EXPECT_EQ(0, plxsim_removed_calls(1));
    // The unmap, cancel and close above were all refused, so these zeros come from the removal
    // itself and not from those calls.
    EXPECT_EQ(0, plxsim_open_objects(0));
    EXPECT_EQ(0, plxsim_mapped_bars(0));
    EXPECT_EQ(0, plxsim_notifications_armed(0));
    EXPECT_EQ(0, plxsim_bridge_enables(0));
    // The other board answers as before.
    PLX_DEVICE_OBJECT other;
    // Index 0 now means the second board, since the search passes over the removed one.
    ASSERT_TRUE(open_device(0, &other));
    void *va = nullptr;
    // The mapping fault set above is still in force, so this success also shows that it does not
    // reach the other board.
    EXPECT_EQ(PLX_STATUS_OK, PlxPci_PciBarMap(&other, 2, &va));
    EXPECT_EQ(PLX_STATUS_OK, PlxPci_PciBarUnmap(&other, &va));
    EXPECT_EQ(PLX_STATUS_OK, PlxPci_DeviceClose(&other));
}

TEST_F(SimRemoval, BlockedWaitReturnsAtOnceWithTheFailure)
{
    std::atomic<PLX_STATUS> st{0};
    std::thread waiter([&] { st = PlxPci_NotificationWait(&dev, &note, long_wait_ms); });
    // The removal must find the thread already blocked. Pulled earlier, the board would refuse the
    // wait on entry and the wake-up would go untested.
    ASSERT_EQ(1, plxsim_wait_waiters(0, 1, 60000));
    plxsim_board_remove(0);
    // The join has no bound of its own; if the removal failed to wake the thread, the wait's 60000
    // ms would be the limit.
    waiter.join();
    EXPECT_EQ(PLX_STATUS_INVALID_OBJECT, st.load());
    EXPECT_EQ(0, plxsim_waiters_blocked(0));
    // Board-side actions of a board that is not there change nothing.
    plxsim_channel_event(0, 0x000001);
    plxsim_control_event(0);
    // Read from the simulator's own store, because a bus read would give all ones whatever the
    // events had done.
    EXPECT_EQ(0u, plxsim_board_reg(0, 0x08));
    EXPECT_EQ(0u, plxsim_board_reg(0, 0x00));
}

TEST_F(SimRemoval, FindSkipsTheRemovedBoardUntilItReturns)
{
    PLX_DEVICE_KEY k = any_key();
    plxsim_board_remove(0);
    ASSERT_EQ(PLX_STATUS_OK, PlxPci_DeviceFind(&k, 0));
    EXPECT_EQ(2, k.bus) << "index 0 is the other board now";
    // The find fills the key with the location it found, so the key is reset before each search;
    // left filled, it would narrow the next one to that board.
    k = any_key();
    // With one board left, index 1 is past the end, which gives the same status as a call on a
    // removed board.
    EXPECT_EQ(PLX_STATUS_INVALID_OBJECT, PlxPci_DeviceFind(&k, 1));
    plxsim_board_return(0);
    k = any_key();
    ASSERT_EQ(PLX_STATUS_OK, PlxPci_DeviceFind(&k, 0));
    // The returned board takes index 0 again, ahead of the one that stayed, so the order does not
    // follow the time of return.
    EXPECT_EQ(1, k.bus);
    k = any_key();
    EXPECT_EQ(PLX_STATUS_OK, PlxPci_DeviceFind(&k, 1));
}

TEST_F(SimRemoval, ReturnedBoardStartsFromPowerOnAndOldObjectsStayStale)
{
    // Changes each kind of state first, registers, bridge, configuration space and interrupt
    // enable, so that the checks after the return cannot pass on values that never moved.
    plxsim_bus_write_32(bar2 + 0x10, 0x000003);
    plxsim_bus_write_32(bar2 + 0x14, 0x00ABCDEF);
    plxsim_bus_write_8(bar0 + 0x0C, 0x00);
    plxsim_config_write(0, 0x3C, 0x000001FF);
    PLX_INTERRUPT intr = irq_record(0x07);
    ASSERT_EQ(PLX_STATUS_OK, PlxPci_InterruptEnable(&dev, &intr));
    plxsim_board_remove(0);
    plxsim_board_return(0);
    plxsim_board_return(0); // a board already back stays as it is

    // Covers the eight registers from 0x00 to 0x1C. 0x10 held 3 and 0x14 held 0xABCDEF, and both
    // must be 0 again; 0x04 keeps the value given in SetUp.
    for (unsigned off = 0; off < 0x20; off += 4)
        EXPECT_EQ(off == 0x04 ? 0x00C0FFEEu : 0u, plxsim_board_reg(0, off)) << "register " << off;
    EXPECT_EQ(0x0000010Bu, plxsim_config_read(0, 0x3C)) << "configuration space as described";
    EXPECT_EQ(0x905610B5u, plxsim_config_read(0, 0x00));
    EXPECT_EQ(0, plxsim_bridge_enables(0));
    EXPECT_EQ(0, plxsim_notifications_armed(0));
    // The count restarts with the board, so a baseline taken before a return cannot be compared
    // with a count taken after it.
    EXPECT_EQ(0, plxsim_board_write_count(0, 0));

    // Old objects, mappings and notifications stay dead.
    int refused = plxsim_removed_calls(0);
    EXPECT_EQ(PLX_STATUS_INVALID_OBJECT, PlxPci_InterruptEnable(&dev, &intr));
    EXPECT_EQ(PLX_STATUS_INVALID_OBJECT, PlxPci_NotificationWait(&dev, &note, 0));
    // Calls through stale objects go on counting as refused although the board is back, one for
    // each of the two calls.
    EXPECT_EQ(refused + 2, plxsim_removed_calls(0));
    EXPECT_EQ(0xFFFFFFFFu, plxsim_bus_read_32(bar2 + 0x04));

    // A fresh open finds the board as it powered on.
    PLX_DEVICE_OBJECT fresh;
    ASSERT_TRUE(open_device(0, &fresh));
    // The fixture's object was never closed, yet the count is 1 and not 2.
    EXPECT_EQ(1, plxsim_open_objects(0)) << "the stale object counts no more";
    uint8_t *new0 = map_bar(&fresh, 0);
    uint8_t *new2 = map_bar(&fresh, 2);
    ASSERT_NE(nullptr, new0);
    ASSERT_NE(nullptr, new2);
    EXPECT_NE(bar2, new2) << "the old mapping would talk to the new board";
    // This byte was set to 0x00 before the removal, so 0x55 shows that the bridge was reset as
    // well.
    EXPECT_EQ(0x55u, plxsim_bus_read_8(new0 + 0x0C));
    EXPECT_EQ(0x00C0FFEEu, plxsim_bus_read_32(new2 + 0x04));
    PLX_NOTIFY_OBJECT n2;
    intr = irq_record(0x37);
    ASSERT_EQ(PLX_STATUS_OK, PlxPci_NotificationRegisterFor(&fresh, &intr, &n2));
    intr = irq_record(0x07);
    ASSERT_EQ(PLX_STATUS_OK, PlxPci_InterruptEnable(&fresh, &intr));
    // The order matters: notification registered, interrupt enabled, channel bit 0 enabled, then
    // the event on that same bit. The wait has a time-out of 0, so it succeeds only if the event
    // has already been recorded for it.
    plxsim_bus_write_32(new2 + 0x10, 0x000001);
    plxsim_channel_event(0, 0x000001);
    EXPECT_EQ(PLX_STATUS_OK, PlxPci_NotificationWait(&fresh, &n2, 0));
}

} // namespace
