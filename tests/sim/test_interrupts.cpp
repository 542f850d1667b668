// The bridge's interrupts: the level-triggered local interrupt with its
// mask, the PCI and DMA sources, notification status, and the ways a
// blocked wait ends.
#include <chrono>
#include <thread>

#include "tests/sim/sim_helpers.h"

namespace {

const uint64_t kLongWaitMs = 60000; // only ever cut short by the event under test

class Interrupts : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 0);
        ASSERT_TRUE(open_device(0, &dev));
        bar2 = map_bar(&dev, 2);
        ASSERT_NE(bar2, nullptr);
        PLX_INTERRUPT intr = irq_record(0x37);
        ASSERT_EQ(PlxPci_NotificationRegisterFor(&dev, &intr, &note), PLX_STATUS_OK);
    }

    void write32(unsigned offset, uint32_t v) { plxsim_bus_write_32(bar2 + offset, v); }
    PLX_STATUS enable(uint8_t sources)
    {
        PLX_INTERRUPT intr = irq_record(sources);
        return PlxPci_InterruptEnable(&dev, &intr);
    }
    PLX_STATUS disable(uint8_t sources)
    {
        PLX_INTERRUPT intr = irq_record(sources);
        return PlxPci_InterruptDisable(&dev, &intr);
    }
    // Whether a notification is pending, without blocking.
    bool fired(PLX_NOTIFY_OBJECT *n = nullptr)
    {
        return PlxPci_NotificationWait(&dev, n ? n : &note, 0) == PLX_STATUS_OK;
    }
    int status(PLX_NOTIFY_OBJECT *n = nullptr)
    {
        PLX_INTERRUPT out = irq_all_ones();
        if (PlxPci_NotificationStatus(&dev, n ? n : &note, &out) != PLX_STATUS_OK) return -1;
        return out.sources;
    }

    PLX_DEVICE_OBJECT dev;
    PLX_NOTIFY_OBJECT note;
    uint8_t *bar2 = nullptr;
};

TEST_F(Interrupts, LocalInterruptIsMaskedAfterDeliveryAndRedeliveredOnReenable)
{
    write32(0x10, 0x000001);
    plxsim_channel_event(0, 0x000001);
    EXPECT_FALSE(fired()); // asserted, but the bridge does not enable it yet

    ASSERT_EQ(enable(0x07), PLX_STATUS_OK);
    EXPECT_TRUE(fired());
    EXPECT_EQ(status(), 0x04);
    EXPECT_EQ(plxsim_bridge_enables(0), 0x03); // local masked, PCI sources kept

    plxsim_channel_event(0, 0x000001);
    EXPECT_FALSE(fired()); // masked: the level is not seen again

    ASSERT_EQ(enable(0x04), PLX_STATUS_OK);
    EXPECT_TRUE(fired()); // still asserted
    EXPECT_EQ(status(), 0x04);

    write32(0x08, 0x000001); // acknowledge: the line drops
    ASSERT_EQ(enable(0x04), PLX_STATUS_OK);
    EXPECT_FALSE(fired());
    EXPECT_EQ(plxsim_bridge_enables(0), 0x07);

    plxsim_channel_event(0, 0x000001); // asserted while enabled: at once
    EXPECT_TRUE(fired());
    EXPECT_EQ(status(), 0x04);
}

TEST_F(Interrupts, TheLineFollowsStatusEnableAndTheControlEvent)
{
    const struct {
        const char *name;
        uint32_t status, enable, control;
        bool asserted;
    } cases[] = {
        {"enabled channel pending", 0x800000, 0x800001, 0x00, true},
        {"channel pending, not enabled", 0x000002, 0x000001, 0x00, false},
        {"enabled, nothing pending", 0x000000, 0xFFFFFF, 0x00, false},
        {"bits above the channels", 0x1000000, 0x1000000, 0x00, false},
        {"control event enabled", 0x000000, 0x000000, 0x48, true},
        {"control event with other bits", 0x000000, 0x000000, 0xC9, true},
        {"control flag without its enable", 0x000000, 0x000000, 0x08, false},
        {"control enable without the flag", 0x000000, 0x000000, 0x40, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        plxsim_board_reg_set(0, 0x08, c.status);
        plxsim_board_reg_set(0, 0x10, c.enable);
        plxsim_board_reg_set(0, 0x00, c.control);
        ASSERT_EQ(enable(0x04), PLX_STATUS_OK);
        EXPECT_EQ(fired(), c.asserted);
        EXPECT_EQ(status(), c.asserted ? 0x04 : 0x00);
        EXPECT_EQ(plxsim_bridge_enables(0) & 0x0C, c.asserted ? 0 : 0x04);
        for (unsigned r : {0x00u, 0x08u, 0x10u}) plxsim_board_reg_set(0, r, 0);
    }
}

TEST_F(Interrupts, ControlEventAcknowledgedByWritingItsFlag)
{
    ASSERT_EQ(enable(0x04), PLX_STATUS_OK);
    plxsim_bus_write_8(bar2, 0x40);
    plxsim_control_event(0);
    EXPECT_TRUE(fired());
    EXPECT_EQ(plxsim_board_reg(0, 0x00), 0x48u);
    plxsim_bus_write_8(bar2, 0x48); // keeps the enable, clears the flag
    EXPECT_EQ(plxsim_board_reg(0, 0x00), 0x40u);
    ASSERT_EQ(enable(0x04), PLX_STATUS_OK);
    EXPECT_FALSE(fired());
}

TEST_F(Interrupts, PciSourcesAreEdgesSeenOnlyWhileEnabledAndNeverMasked)
{
    plxsim_pci_interrupt(0, 0);
    plxsim_pci_interrupt(0, 1);
    EXPECT_FALSE(fired());
    ASSERT_EQ(enable(0x03), PLX_STATUS_OK);
    EXPECT_FALSE(fired()); // the edges before were lost
    plxsim_pci_interrupt(0, 0);
    EXPECT_TRUE(fired());
    EXPECT_EQ(status(), 0x01);
    plxsim_pci_interrupt(0, 1);
    EXPECT_TRUE(fired());
    EXPECT_EQ(status(), 0x02);
    EXPECT_EQ(plxsim_bridge_enables(0), 0x03);
}

TEST_F(Interrupts, DmaDoneReachesTheNotificationsThatAskForIt)
{
    PLX_NOTIFY_OBJECT local_only;
    PLX_INTERRUPT intr = irq_record(0x04);
    ASSERT_EQ(PlxPci_NotificationRegisterFor(&dev, &intr, &local_only), PLX_STATUS_OK);
    EXPECT_EQ(plxsim_notifications_armed(0), 2);
    ASSERT_EQ(enable(0x30), PLX_STATUS_OK);
    plxsim_dma_done(0, 0);
    plxsim_dma_done(0, 1);
    EXPECT_TRUE(fired());
    EXPECT_EQ(status(), 0x30);
    EXPECT_FALSE(fired(&local_only));
    EXPECT_EQ(status(&local_only), 0x00);
    plxsim_dma_done(0, 2); // no such channel
    EXPECT_FALSE(fired());
}

// Every source but the local level is an edge gated by its own enable; PCI
// main gates only itself. plxsim_fire goes around the gates.
TEST_F(Interrupts, EachEdgeSourceReachesANotificationOnlyThroughItsOwnEnable)
{
    const struct {
        const char *name;
        uint8_t source;
        void (*raise)();
    } cases[] = {
        {"PCI main", 0x01, [] { plxsim_pci_interrupt(0, 0); }},
        {"PCI abort", 0x02, [] { plxsim_pci_interrupt(0, 1); }},
        {"DMA 0", 0x10, [] { plxsim_dma_done(0, 0); }},
        {"DMA 1", 0x20, [] { plxsim_dma_done(0, 1); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every other source enabled: none of them opens this one's gate.
        ASSERT_EQ(enable((uint8_t)(0x33 & ~c.source)), PLX_STATUS_OK);
        c.raise();
        EXPECT_FALSE(fired());
        ASSERT_EQ(enable(c.source), PLX_STATUS_OK);
        EXPECT_FALSE(fired()); // the edge was lost, not latched
        c.raise();
        EXPECT_TRUE(fired());
        EXPECT_EQ(status(), c.source);
        ASSERT_EQ(disable(0x33), PLX_STATUS_OK);
        plxsim_fire(0, c.source);
        EXPECT_TRUE(fired());
        EXPECT_EQ(status(), c.source);
    }
    // The local level does not need PCI main either.
    write32(0x10, 0x000001);
    plxsim_channel_event(0, 0x000001);
    ASSERT_EQ(enable(0x04), PLX_STATUS_OK);
    EXPECT_TRUE(fired());
    EXPECT_EQ(status(), 0x04);
}

TEST_F(Interrupts, StatusReportsWhatFiredOnceAndConsumesThePendingWait)
{
    ASSERT_EQ(enable(0x31), PLX_STATUS_OK);
    plxsim_dma_done(0, 0);
    plxsim_pci_interrupt(0, 0);
    EXPECT_EQ(status(), 0x11);
    EXPECT_EQ(status(), 0x00);
    EXPECT_FALSE(fired());

    // A wait consumes one signal; what fired since is still reported.
    plxsim_dma_done(0, 1);
    EXPECT_TRUE(fired());
    EXPECT_FALSE(fired());
    EXPECT_EQ(status(), 0x20);
}

TEST_F(Interrupts, OtherDevicesNotificationsStayQuiet)
{
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 1);
    PLX_DEVICE_OBJECT other;
    ASSERT_TRUE(open_device(1, &other));
    PLX_INTERRUPT intr = irq_record(0x37);
    PLX_NOTIFY_OBJECT theirs;
    ASSERT_EQ(PlxPci_NotificationRegisterFor(&other, &intr, &theirs), PLX_STATUS_OK);
    PLX_INTERRUPT dma = irq_record(0x10);
    ASSERT_EQ(PlxPci_InterruptEnable(&other, &dma), PLX_STATUS_OK);
    ASSERT_EQ(enable(0x10), PLX_STATUS_OK);
    plxsim_dma_done(1, 0);
    EXPECT_FALSE(fired());
    EXPECT_EQ(PlxPci_NotificationWait(&other, &theirs, 0), PLX_STATUS_OK);
    // A notification is only good with its own device's object.
    EXPECT_EQ(PlxPci_NotificationWait(&dev, &theirs, 0), PLX_STATUS_INVALID_OBJECT);
}

TEST_F(Interrupts, DisableClearsItsBitsAndAllOnesClearsEverything)
{
    ASSERT_EQ(enable(0x37), PLX_STATUS_OK);
    ASSERT_EQ(disable(0x04), PLX_STATUS_OK);
    EXPECT_EQ(plxsim_bridge_enables(0), 0x33);
    PLX_INTERRUPT all = irq_all_ones();
    ASSERT_EQ(PlxPci_InterruptDisable(&dev, &all), PLX_STATUS_OK);
    EXPECT_EQ(plxsim_bridge_enables(0), 0x00);
    EXPECT_EQ(PlxPci_InterruptEnable(&dev, nullptr), PLX_STATUS_NULL_PARAM);
}

// A thread blocked in a wait with no limit, and what ended it.
struct blocked_wait {
    PLX_STATUS result = 0;
    std::thread thread;
    void start(PLX_DEVICE_OBJECT *dev, PLX_NOTIFY_OBJECT *note, uint64_t ms = kLongWaitMs)
    {
        thread = std::thread([=, this] { result = PlxPci_NotificationWait(dev, note, ms); });
    }
    PLX_STATUS join()
    {
        thread.join();
        return result;
    }
};

TEST_F(Interrupts, ABlockedWaitEndsWithTheInterrupt)
{
    ASSERT_EQ(enable(0x04), PLX_STATUS_OK);
    write32(0x10, 0x000010);
    blocked_wait w;
    w.start(&dev, &note);
    ASSERT_EQ(plxsim_wait_waiters(0, 1, 10000), 1);
    EXPECT_EQ(plxsim_waiters_blocked(0), 1);
    plxsim_channel_event(0, 0x000010);
    EXPECT_EQ(w.join(), PLX_STATUS_OK);
    EXPECT_EQ(plxsim_waiters_blocked(0), 0);
    EXPECT_EQ(status(), 0x04);
}

TEST_F(Interrupts, ACancelFromAnotherThreadEndsABlockedWait)
{
    blocked_wait w;
    w.start(&dev, &note, PLX_TIMEOUT_INFINITE);
    ASSERT_EQ(plxsim_wait_waiters(0, 1, 10000), 1);
    EXPECT_EQ(PlxPci_NotificationCancel(&dev, &note), PLX_STATUS_OK);
    EXPECT_EQ(w.join(), PLX_STATUS_CANCELED);
    EXPECT_EQ(plxsim_waiters_blocked(0), 0);
    EXPECT_EQ(plxsim_notifications_armed(0), 0);

    // Whatever comes after the cancel fails at once, and sources no longer reach it.
    plxsim_dma_done(0, 0);
    EXPECT_EQ(PlxPci_NotificationWait(&dev, &note, PLX_TIMEOUT_INFINITE), PLX_STATUS_CANCELED);
    PLX_INTERRUPT out;
    EXPECT_EQ(PlxPci_NotificationStatus(&dev, &note, &out), PLX_STATUS_CANCELED);
    EXPECT_EQ(PlxPci_NotificationCancel(&dev, &note), PLX_STATUS_CANCELED);
}

TEST_F(Interrupts, CloseAndResetEndBlockedWaitsToo)
{
    blocked_wait w;
    w.start(&dev, &note);
    ASSERT_EQ(plxsim_wait_waiters(0, 1, 10000), 1);
    EXPECT_EQ(PlxPci_DeviceClose(&dev), PLX_STATUS_OK);
    EXPECT_EQ(w.join(), PLX_STATUS_CANCELED);
    EXPECT_EQ(plxsim_notifications_armed(0), 0);

    ASSERT_TRUE(open_device(0, &dev));
    PLX_INTERRUPT intr = irq_record(0x37);
    ASSERT_EQ(PlxPci_NotificationRegisterFor(&dev, &intr, &note), PLX_STATUS_OK);
    blocked_wait a, b;
    a.start(&dev, &note);
    b.start(&dev, &note);
    ASSERT_EQ(plxsim_wait_waiters(0, 2, 10000), 1);
    plxsim_reset();
    EXPECT_EQ(a.join(), PLX_STATUS_CANCELED);
    EXPECT_EQ(b.join(), PLX_STATUS_CANCELED);
}

// Boards sleep apart, some sharing a wake-up queue (their index modulo the
// queue count): each board's interrupt must still end its own wait, in any
// order, and leave the others blocked.
TEST_F(Interrupts, EachBoardsInterruptEndsOnlyItsOwnBlockedWait)
{
    const int boards = 18; // two more than the queues
    PLX_DEVICE_OBJECT devs[boards];
    PLX_NOTIFY_OBJECT notes[boards];
    devs[0] = dev;
    notes[0] = note;
    PLX_INTERRUPT dma = irq_record(0x10);
    ASSERT_EQ(enable(0x10), PLX_STATUS_OK);
    for (int i = 1; i < boards; i++) {
        ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), i);
        ASSERT_TRUE(open_device((uint16_t)i, &devs[i]));
        PLX_INTERRUPT intr = irq_record(0x37);
        ASSERT_EQ(PlxPci_NotificationRegisterFor(&devs[i], &intr, &notes[i]), PLX_STATUS_OK);
        ASSERT_EQ(PlxPci_InterruptEnable(&devs[i], &dma), PLX_STATUS_OK);
    }
    // No limit: a wait's own time-out would hide a lost wake-up.
    blocked_wait w[boards];
    for (int i = 0; i < boards; i++) w[i].start(&devs[i], &notes[i], PLX_TIMEOUT_INFINITE);
    ASSERT_EQ(plxsim_wait_waiters(PLXSIM_ANY_DEVICE, boards, 10000), 1);

    // Queue sharers next to each other, both ways round, and boards alone.
    const int order[boards] = {16, 0, 1, 17, 15, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    int k = 0;
    for (; k < boards; k++) {
        int b = order[k];
        SCOPED_TRACE(testing::Message() << "board " << b);
        EXPECT_EQ(plxsim_waiters_blocked(b), 1);
        plxsim_dma_done(b, 0);
        bool left = false;
        for (int polls = 0; polls < 30000 && !left; polls++) {
            left = plxsim_waiters_blocked(b) == 0;
            if (!left) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!left) {
            ADD_FAILURE() << "the interrupt did not end the wait";
            break;
        }
        EXPECT_EQ(w[b].join(), PLX_STATUS_OK);
        EXPECT_EQ(plxsim_waiters_blocked(PLXSIM_ANY_DEVICE), boards - 1 - k);
    }
    // After a failure: the waits still blocked end by their cancel.
    for (; k < boards; k++) {
        int b = order[k];
        PlxPci_NotificationCancel(&devs[b], &notes[b]);
        w[b].join();
    }
}

TEST_F(Interrupts, AWaitWithALimitTimesOut)
{
    blocked_wait w;
    w.start(&dev, &note, 20);
    EXPECT_EQ(w.join(), PLX_STATUS_TIMEOUT);
    // What fires later still ends the next wait.
    ASSERT_EQ(enable(0x10), PLX_STATUS_OK);
    plxsim_dma_done(0, 0);
    w.start(&dev, &note, kLongWaitMs);
    EXPECT_EQ(w.join(), PLX_STATUS_OK);
}

TEST_F(Interrupts, UnknownNotificationsAreRefused)
{
    PLX_NOTIFY_OBJECT zero;
    memset(&zero, 0, sizeof zero);
    PLX_INTERRUPT out;
    EXPECT_EQ(PlxPci_NotificationWait(&dev, &zero, 0), PLX_STATUS_INVALID_OBJECT);
    EXPECT_EQ(PlxPci_NotificationStatus(&dev, &zero, &out), PLX_STATUS_INVALID_OBJECT);
    EXPECT_EQ(PlxPci_NotificationCancel(&dev, &zero), PLX_STATUS_INVALID_OBJECT);
    EXPECT_EQ(PlxPci_NotificationWait(&dev, nullptr, 0), PLX_STATUS_NULL_PARAM);
    EXPECT_EQ(PlxPci_NotificationStatus(&dev, &note, nullptr), PLX_STATUS_NULL_PARAM);
    PLX_DEVICE_OBJECT closed = dev;
    ASSERT_EQ(PlxPci_DeviceClose(&dev), PLX_STATUS_OK);
    EXPECT_EQ(PlxPci_NotificationWait(&closed, &note, 0), PLX_STATUS_INVALID_OBJECT);
}

TEST_F(Interrupts, WaitingForWaitersGivesUpAfterItsLimit)
{
    EXPECT_EQ(plxsim_wait_waiters(0, 1, 10), 0);
    EXPECT_EQ(plxsim_wait_waiters(0, 0, 10), 1);
}

} // namespace
