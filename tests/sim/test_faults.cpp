// Injected failures: a chosen status for the next N calls (or every call) of
// one PLX function on one device or on any, and that a faulted call does
// nothing else.
#include "tests/sim/sim_helpers.h"

namespace {

// Injects failures into PLX calls on a simulated system of two boards and checks which calls they
// hit and what those calls leave untouched. The fixture opens both boards and arms a notification
// on each, and keeps the keys, device objects and notifications here, indexed by device number.
// Most tests set a fault, then send calls through one dispatcher that can be repeated without
// using up this state. The others call the PLX function directly, to look at its output arguments
// and at the simulator's counters.
struct fault_ctx {
    PLX_DEVICE_KEY key[2];
    PLX_DEVICE_OBJECT dev[2];
    PLX_NOTIFY_OBJECT note[2];
};

class Faults : public SimTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first: the presets below must get the indices 0 and 1, since the
        // tests use d both as the simulator's device number and as the index into c.
        SimTest::SetUp();
        for (int d = 0; d < 2; d++) {
            ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), d);
            ASSERT_TRUE(open_device((uint16_t)d, &c.dev[d], &c.key[d]));
            // Asks for every source the tests use, but nothing raises one, so a wait on these
            // notifications finds nothing pending.
            PLX_INTERRUPT intr = irq_record(0x37);
            ASSERT_EQ(PlxPci_NotificationRegisterFor(&c.dev[d], &intr, &c.note[d]), PLX_STATUS_OK);
        }
    }

    // One call of `call` aimed at device d, repeatable: what it consumes it
    // sets up first with calls that are not faulted.
    PLX_STATUS invoke(int call, int d)
    {
        PLX_DEVICE_OBJECT *dev = &c.dev[d];
        const PLX_DEVICE_KEY &k = c.key[d];
        PLX_INTERRUPT intr = irq_record(0x04);
        // Each case calls the function under test once and does its set-up and clean-up with other
        // functions. One invoke therefore uses up one count of a fault; a second call of the same
        // function would shift the counts the tests rely on.
        switch (call) {
        case PLXSIM_API_VERSION: {
            uint8_t a, b, r;
            return PlxPci_ApiVersion(&a, &b, &r);
        }
        case PLXSIM_DEVICE_FIND: {
            // A fresh wildcard key each time, because a successful find fills the key in with the
            // device it found.
            PLX_DEVICE_KEY key = any_key();
            return PlxPci_DeviceFind(&key, (uint16_t)d);
        }
        case PLXSIM_DEVICE_OPEN: {
            // Opens a copy, since k is const and the open takes a pointer it may write through.
            // The extra object is closed again on success, so repeated calls do not pile up open
            // objects.
            PLX_DEVICE_KEY key = k;
            PLX_DEVICE_OBJECT other;
            PLX_STATUS st = PlxPci_DeviceOpen(&key, &other);
            if (st == PLX_STATUS_OK) PlxPci_DeviceClose(&other);
            return st;
        }
        case PLXSIM_DEVICE_CLOSE: {
            PLX_DEVICE_KEY key = k;
            PLX_DEVICE_OBJECT other;
            EXPECT_EQ(PlxPci_DeviceOpen(&key, &other), PLX_STATUS_OK);
            return PlxPci_DeviceClose(&other); // a faulted close leaves it open
        }
        case PLXSIM_PCI_REGISTER_READ: {
            // The return value is the register's content; the status comes back only through the
            // last argument. The call names a location and no device object, so a device's fault
            // has to be matched by bus, slot and function.
            PLX_STATUS st = 0;
            PlxPci_PciRegisterRead(k.bus, k.slot, k.function, 0, &st);
            return st;
        }
        case PLXSIM_PCI_BAR_PROPERTIES: {
            PLX_PCI_BAR_PROP prop;
            return PlxPci_PciBarProperties(dev, 2, &prop);
        }
        case PLXSIM_PCI_BAR_MAP: {
            void *va = nullptr;
            PLX_STATUS st = PlxPci_PciBarMap(dev, 2, &va);
            // Only a map that succeeded is undone; a faulted one leaves va null.
            if (va) PlxPci_PciBarUnmap(dev, &va);
            return st;
        }
        case PLXSIM_PCI_BAR_UNMAP: {
            void *va = map_bar(dev, 2);
            EXPECT_NE(va, nullptr);
            return PlxPci_PciBarUnmap(dev, &va);
        }
        case PLXSIM_INTERRUPT_ENABLE:
            return PlxPci_InterruptEnable(dev, &intr);
        case PLXSIM_INTERRUPT_DISABLE:
            return PlxPci_InterruptDisable(dev, &intr);
        case PLXSIM_NOTIFICATION_REGISTER_FOR: {
            PLX_NOTIFY_OBJECT note;
            PLX_STATUS st = PlxPci_NotificationRegisterFor(dev, &intr, &note);
            if (st == PLX_STATUS_OK) PlxPci_NotificationCancel(dev, &note);
            return st;
        }
        case PLXSIM_NOTIFICATION_WAIT:
            // A limit of 0 polls without blocking, so the unfaulted result is a time-out.
            return PlxPci_NotificationWait(dev, &c.note[d], 0);
        case PLXSIM_NOTIFICATION_STATUS: {
            PLX_INTERRUPT out;
            return PlxPci_NotificationStatus(dev, &c.note[d], &out);
        }
        case PLXSIM_NOTIFICATION_CANCEL: {
            PLX_NOTIFY_OBJECT note;
            EXPECT_EQ(PlxPci_NotificationRegisterFor(dev, &intr, &note), PLX_STATUS_OK);
            return PlxPci_NotificationCancel(dev, &note);
        }
        }
        // Reached by a call number without a case above. It matches neither the injected nor the
        // normal status, so a call added to the simulator fails the loops below until it gets a
        // case.
        return -1;
    }

    // What invoke returns when no fault applies. The wait is the exception because no source has
    // fired.
    static PLX_STATUS normal(int call)
    {
        return call == PLXSIM_NOTIFICATION_WAIT ? PLX_STATUS_TIMEOUT : PLX_STATUS_OK;
    }

    fault_ctx c;
};

TEST_F(Faults, EveryCallFailsNTimesOnItsDeviceThenAlwaysOnAnyUntilCleared)
{
    for (int call = 0; call < PLXSIM_CALL_COUNT; call++) {
        SCOPED_TRACE(plxsim_call_name(call));
        // Version calls name no device: a device's fault never reaches them.
        bool per_device = call != PLXSIM_API_VERSION;
        // A different status for each call number, so a fault that landed on the wrong function
        // shows up as a wrong value.
        PLX_STATUS fail = PLX_STATUS_FAILED + call;

        // Two failures for device 1 only. Its first and second calls fail and its third is normal,
        // while the calls on device 0 in between neither fail nor use up the count.
        plxsim_fault(call, 1, fail, 2);
        EXPECT_EQ(invoke(call, 0), normal(call));
        EXPECT_EQ(invoke(call, 1), per_device ? fail : normal(call));
        EXPECT_EQ(invoke(call, 0), normal(call));
        EXPECT_EQ(invoke(call, 1), per_device ? fail : normal(call));
        EXPECT_EQ(invoke(call, 1), normal(call));

        // Also replaces nothing of device 1's own fault for version calls, which is still unused;
        // the any-device fault is the one that reaches them.
        plxsim_fault(call, PLXSIM_ANY_DEVICE, fail, PLXSIM_ALWAYS);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(invoke(call, 0), fail);
            EXPECT_EQ(invoke(call, 1), fail);
        }
        // A count of 0 removes the fault, which would otherwise never run out.
        plxsim_fault(call, PLXSIM_ANY_DEVICE, fail, 0);
        EXPECT_EQ(invoke(call, 0), normal(call));
        EXPECT_EQ(invoke(call, 1), normal(call));
    }
}

// The n-th call from now fails, once; calls on another device do not count
// for a device's fault.
TEST_F(Faults, OnlyTheNthCallFails)
{
    for (int call = 0; call < PLXSIM_CALL_COUNT; call++) {
        SCOPED_TRACE(plxsim_call_name(call));
        PLX_STATUS fail = PLX_STATUS_FAILED + call;
        // With any device, calls on both boards count together: 0, then 1, then the third call, on
        // 0, fails. The two calls after it show that the fault is used up.
        plxsim_fault_nth(call, PLXSIM_ANY_DEVICE, fail, 3);
        EXPECT_EQ(invoke(call, 0), normal(call));
        EXPECT_EQ(invoke(call, 1), normal(call));
        EXPECT_EQ(invoke(call, 0), fail);
        EXPECT_EQ(invoke(call, 0), normal(call));
        EXPECT_EQ(invoke(call, 1), normal(call));
    }
    // Four calls, but only the second and fourth are on device 1, so the fourth is the one that
    // fails.
    plxsim_fault_nth(PLXSIM_PCI_BAR_PROPERTIES, 1, 520, 2);
    EXPECT_EQ(invoke(PLXSIM_PCI_BAR_PROPERTIES, 0), PLX_STATUS_OK);
    EXPECT_EQ(invoke(PLXSIM_PCI_BAR_PROPERTIES, 1), PLX_STATUS_OK);
    EXPECT_EQ(invoke(PLXSIM_PCI_BAR_PROPERTIES, 0), PLX_STATUS_OK);
    EXPECT_EQ(invoke(PLXSIM_PCI_BAR_PROPERTIES, 1), 520);
    // Replaced by a fault for the same call and device; 0 sets nothing.
    plxsim_fault_nth(PLXSIM_PCI_BAR_PROPERTIES, 0, 521, 2);
    plxsim_fault(PLXSIM_PCI_BAR_PROPERTIES, 0, 522, 1);
    plxsim_fault_nth(PLXSIM_PCI_BAR_PROPERTIES, 1, 523, 0);
    // The replaced fault was due on the second call with 521. Getting 522 first and then a normal
    // result shows that it is gone and not merely delayed.
    EXPECT_EQ(invoke(PLXSIM_PCI_BAR_PROPERTIES, 0), 522);
    EXPECT_EQ(invoke(PLXSIM_PCI_BAR_PROPERTIES, 0), PLX_STATUS_OK);
    EXPECT_EQ(invoke(PLXSIM_PCI_BAR_PROPERTIES, 1), PLX_STATUS_OK);
}

TEST_F(Faults, OnceMeansOnceAndTheDeviceFaultWinsOverTheAnyFault)
{
    plxsim_fault(PLXSIM_PCI_BAR_PROPERTIES, PLXSIM_ANY_DEVICE, 520, PLXSIM_ALWAYS);
    // Both faults match device 0. Its own is used first, giving 521, and once spent it uncovers
    // the lasting one, giving 520; device 1 sees 520 from the start.
    plxsim_fault(PLXSIM_PCI_BAR_PROPERTIES, 0, 521, 1);
    EXPECT_EQ(invoke(PLXSIM_PCI_BAR_PROPERTIES, 0), 521);
    EXPECT_EQ(invoke(PLXSIM_PCI_BAR_PROPERTIES, 0), 520);
    EXPECT_EQ(invoke(PLXSIM_PCI_BAR_PROPERTIES, 1), 520);
    // Setting a fault again replaces it.
    plxsim_fault(PLXSIM_PCI_BAR_PROPERTIES, PLXSIM_ANY_DEVICE, 522, 1);
    // The new count of 1 replaces the endless one as well, so the second call goes through.
    EXPECT_EQ(invoke(PLXSIM_PCI_BAR_PROPERTIES, 1), 522);
    EXPECT_EQ(invoke(PLXSIM_PCI_BAR_PROPERTIES, 1), PLX_STATUS_OK);
}

TEST_F(Faults, AFaultedCallDoesNothing)
{
    plxsim_fault_clear();
    plxsim_fault(PLXSIM_DEVICE_FIND, PLXSIM_ANY_DEVICE, 513, 1);
    PLX_DEVICE_KEY key = any_key();
    EXPECT_EQ(PlxPci_DeviceFind(&key, 0), 513);
    // The wildcard is still there; a find that had run would have written the bus number.
    EXPECT_EQ(key.bus, 0xFF);

    plxsim_fault(PLXSIM_DEVICE_OPEN, 0, 513, 1);
    PLX_DEVICE_OBJECT other;
    EXPECT_EQ(PlxPci_DeviceOpen(&c.key[0], &other), 513);
    // The one object is the fixture's own, so the failed open added none.
    EXPECT_EQ(plxsim_open_objects(0), 1);

    plxsim_fault(PLXSIM_DEVICE_CLOSE, 0, 513, 1);
    EXPECT_EQ(PlxPci_DeviceClose(&c.dev[0]), 513);
    EXPECT_EQ(plxsim_open_objects(0), 1);

    plxsim_fault(PLXSIM_PCI_BAR_MAP, 0, 513, 1);
    // Points va at itself as a marker that is not null: a map that stored a mapping, or even
    // cleared the pointer, would change it.
    void *va = &va;
    EXPECT_EQ(PlxPci_PciBarMap(&c.dev[0], 0, &va), 513);
    EXPECT_EQ(va, &va);
    EXPECT_EQ(plxsim_mapped_bars(0), 0);

    PLX_INTERRUPT local = irq_record(0x04);
    plxsim_fault(PLXSIM_INTERRUPT_ENABLE, 0, 513, 1);
    EXPECT_EQ(PlxPci_InterruptEnable(&c.dev[0], &local), 513);
    EXPECT_EQ(plxsim_bridge_enables(0), 0);

    plxsim_fault(PLXSIM_NOTIFICATION_CANCEL, 0, 513, 1);
    EXPECT_EQ(PlxPci_NotificationCancel(&c.dev[0], &c.note[0]), 513);
    // The fixture's notification is still armed, so the failed cancel did not take it away.
    EXPECT_EQ(plxsim_notifications_armed(0), 1);
}

TEST_F(Faults, AWaitFaultedWithSuccessReturnsAtOnce)
{
    plxsim_fault(PLXSIM_NOTIFICATION_WAIT, 0, PLX_STATUS_OK, 1);
    // Nothing is pending and there is no limit, so without the fault this would block for good. A
    // fault may carry the success status, which imitates a wake-up without a cause.
    EXPECT_EQ(PlxPci_NotificationWait(&c.dev[0], &c.note[0], PLX_TIMEOUT_INFINITE), PLX_STATUS_OK);
    PLX_INTERRUPT out;
    ASSERT_EQ(PlxPci_NotificationStatus(&c.dev[0], &c.note[0], &out), PLX_STATUS_OK);
    EXPECT_EQ(out.sources, 0); // nothing fired
}

TEST_F(Faults, FindFaultsFollowTheIndexAndReadFaultsTheLocation)
{
    // Device N is the N-th find, also past the last device.
    plxsim_fault(PLXSIM_DEVICE_FIND, 2, 513, 1);
    PLX_DEVICE_KEY key = any_key();
    EXPECT_EQ(PlxPci_DeviceFind(&key, 1), PLX_STATUS_OK);
    // Only two boards exist, so index 2 normally gives an invalid object. The fault comes before
    // that check once, and the next find shows the ordinary answer again.
    EXPECT_EQ(PlxPci_DeviceFind(&key, 2), 513);
    EXPECT_EQ(PlxPci_DeviceFind(&key, 2), PLX_STATUS_INVALID_OBJECT);

    plxsim_fault(PLXSIM_PCI_REGISTER_READ, 1, 516, 1);
    PLX_STATUS st = 0;
    const PLX_DEVICE_KEY &k0 = c.key[0], &k1 = c.key[1];
    // Device 0's location does not match and leaves the fault unused. The register holds the
    // vendor ID 10B5 in its low half and the device ID 9056 in its high half.
    EXPECT_EQ(PlxPci_PciRegisterRead(k0.bus, k0.slot, k0.function, 0, &st), 0x905610B5u);
    EXPECT_EQ(st, PLX_STATUS_OK);
    // A failed read returns all ones, as a PCI read does when no device answers, so only the
    // status tells the failure apart from data.
    EXPECT_EQ(PlxPci_PciRegisterRead(k1.bus, k1.slot, k1.function, 0, &st), 0xFFFFFFFFu);
    EXPECT_EQ(st, 516);
}

TEST_F(Faults, ClearAndResetRemoveEveryFault)
{
    plxsim_fault(PLXSIM_PCI_BAR_PROPERTIES, PLXSIM_ANY_DEVICE, 513, PLXSIM_ALWAYS);
    // Not a status fault, but the clear has to undo it too, which the map_bar check below relies
    // on.
    plxsim_map_null(0, 2, 1);
    plxsim_fault_clear();
    EXPECT_EQ(invoke(PLXSIM_PCI_BAR_PROPERTIES, 0), PLX_STATUS_OK);
    EXPECT_NE(map_bar(&c.dev[0], 2), nullptr);

    plxsim_fault(PLXSIM_API_VERSION, PLXSIM_ANY_DEVICE, 513, PLXSIM_ALWAYS);
    plxsim_reset();
    // The reset removes the boards as well, so the check uses the one call that needs no device.
    uint8_t a, b, r;
    EXPECT_EQ(PlxPci_ApiVersion(&a, &b, &r), PLX_STATUS_OK);
}

} // namespace
