// Playback: each thread answered from its own script, whatever the order of
// the threads; the model underneath for the objects; misses; a thread of
// the library taking the script expected on its device; gated steps; and
// the model answering again once playback ends.
#include <atomic>
#include <thread>

#include "tests/sim/sim_helpers.h"

namespace {

const int kBoundMs = 60000; // a bound, never a wait for a time

plxsim_step plx(int call, int dev, int32_t status, uint32_t a0 = 0, uint32_t a1 = 0)
{
    plxsim_step s{};
    s.call = call;
    s.dev = dev;
    s.status = status;
    s.arg[0] = a0;
    s.arg[1] = a1;
    return s;
}

plxsim_step bar_access(int call, uint32_t bar, uint32_t width, uint32_t offset, uint32_t value)
{
    plxsim_step s{};
    s.call = call;
    s.dev = 0;
    s.arg[0] = bar;
    s.arg[1] = width;
    s.arg[2] = offset;
    s.arg[3] = value;
    return s;
}

// A wait without a time-out, returning only once released.
plxsim_step wait_step(int32_t status)
{
    const uint64_t forever = PLX_TIMEOUT_INFINITE;
    plxsim_step s = plx(PLXSIM_NOTIFICATION_WAIT, 0, status, (uint32_t)forever,
                        (uint32_t)(forever >> 32));
    s.gated = 1;
    return s;
}

class Playback : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        ASSERT_EQ(0, plxsim_add_preset(PLXSIM_BRIZEL_9056));
    }
    void TearDown() override
    {
        plxsim_playback_end();
        SimTest::TearDown();
    }
    // The board found and opened by the model, before playback.
    void open_first()
    {
        ASSERT_TRUE(open_device(0, &dev));
        bar2 = map_bar(&dev, 2);
        ASSERT_NE(nullptr, bar2);
        PLX_INTERRUPT intr = irq_record(0x37);
        ASSERT_EQ(PLX_STATUS_OK, PlxPci_NotificationRegisterFor(&dev, &intr, &note));
    }
    static void add(int script, const plxsim_step &s)
    {
        ASSERT_LE(0, plxsim_playback_add(script, &s));
    }
    static uint32_t config(uint16_t offset, PLX_STATUS *st)
    {
        return PlxPci_PciRegisterRead(1, 0, 0, offset, st);
    }

    PLX_DEVICE_OBJECT dev{};
    PLX_NOTIFY_OBJECT note{};
    uint8_t *bar2 = nullptr;
};

TEST_F(Playback, EachThreadIsAnsweredFromItsOwnScriptInAnyOrder)
{
    ASSERT_EQ(0, plxsim_playback_begin(2));
    add(0, plx(PLXSIM_PCI_REGISTER_READ, 0, PLX_STATUS_OK, 0x00, 0x11111111));
    add(0, plx(PLXSIM_PCI_REGISTER_READ, 0, PLX_STATUS_OK, 0x00, 0x33333333));
    add(1, plx(PLXSIM_PCI_REGISTER_READ, 0, PLX_STATUS_INVALID_OFFSET, 0x00, 0x22222222));

    // The second script's thread reads first: it still gets its own answer.
    PLX_STATUS st1 = PLX_STATUS_OK;
    uint32_t v1 = 0;
    std::thread other([&] {
        plxsim_playback_bind(1);
        v1 = config(0x00, &st1);
    });
    other.join();
    plxsim_playback_bind(0);
    PLX_STATUS st0a = PLX_STATUS_FAILED, st0b = PLX_STATUS_FAILED;
    uint32_t v0a = config(0x00, &st0a), v0b = config(0x00, &st0b);

    EXPECT_EQ(0x22222222u, v1);
    EXPECT_EQ(PLX_STATUS_INVALID_OFFSET, st1);
    EXPECT_EQ(0x11111111u, v0a);
    EXPECT_EQ(0x33333333u, v0b);
    EXPECT_EQ(PLX_STATUS_OK, st0b);
    EXPECT_EQ(0, plxsim_playback_misses(nullptr));
    EXPECT_EQ(2, plxsim_playback_taken(0));
    EXPECT_EQ(1, plxsim_playback_taken(1));
}

TEST_F(Playback, TheStepsOutputsStandInForTheModels)
{
    ASSERT_EQ(0, plxsim_playback_begin(1));
    plxsim_playback_bind(0);
    add(0, plx(PLXSIM_API_VERSION, -1, PLX_STATUS_OK, 0x010203));
    plxsim_step find = plx(PLXSIM_DEVICE_FIND, -1, PLX_STATUS_OK, 0);
    PLX_DEVICE_KEY key = any_key();
    key.bus = 1;
    key.slot = 0;
    key.function = 0;
    key.kit0[0] = 0xAB;
    find.length = sizeof key;
    memcpy(find.data, &key, sizeof key);
    add(0, find);
    add(0, plx(PLXSIM_DEVICE_OPEN, 0, PLX_STATUS_OK));
    plxsim_step prop = plx(PLXSIM_PCI_BAR_PROPERTIES, 0, PLX_STATUS_OK, 2, 0x1234);
    PLX_PCI_BAR_PROP p{};
    p.size = 0x1234;
    prop.length = sizeof p;
    memcpy(prop.data, &p, sizeof p);
    add(0, prop);
    add(0, plx(PLXSIM_PCI_BAR_MAP, 0, PLX_STATUS_OK, 2, 1));
    add(0, plx(PLXSIM_PCI_BAR_MAP, 0, PLX_STATUS_OK, 0, 0));
    add(0, plx(PLXSIM_NOTIFICATION_REGISTER_FOR, 0, PLX_STATUS_OK, 0x37));
    add(0, plx(PLXSIM_NOTIFICATION_STATUS, 0, PLX_STATUS_OK, 0x24));

    uint8_t major = 0, minor = 0, revision = 0;
    EXPECT_EQ(PLX_STATUS_OK, PlxPci_ApiVersion(&major, &minor, &revision));
    EXPECT_EQ(1, major);
    EXPECT_EQ(2, minor);
    EXPECT_EQ(3, revision);
    PLX_DEVICE_KEY got = any_key();
    ASSERT_EQ(PLX_STATUS_OK, PlxPci_DeviceFind(&got, 0));
    EXPECT_EQ(0, memcmp(&key, &got, sizeof key)) << "the key is the capture's, byte for byte";
    ASSERT_EQ(PLX_STATUS_OK, PlxPci_DeviceOpen(&got, &dev));
    PLX_PCI_BAR_PROP q{};
    EXPECT_EQ(PLX_STATUS_OK, PlxPci_PciBarProperties(&dev, 2, &q));
    EXPECT_EQ(0x1234u, q.size);
    // A mapping is the model's memory, or none where the capture had none.
    EXPECT_NE(nullptr, map_bar(&dev, 2));
    void *none = &q;
    EXPECT_EQ(PLX_STATUS_OK, PlxPci_PciBarMap(&dev, 0, &none));
    EXPECT_EQ(nullptr, none);
    PLX_INTERRUPT intr = irq_record(0x37);
    EXPECT_EQ(PLX_STATUS_OK, PlxPci_NotificationRegisterFor(&dev, &intr, &note));
    PLX_INTERRUPT fired = irq_all_ones();
    EXPECT_EQ(PLX_STATUS_OK, PlxPci_NotificationStatus(&dev, &note, &fired));
    EXPECT_EQ(0x24, fired.sources);
    EXPECT_EQ(0, plxsim_playback_misses(nullptr));
    // The model kept what later calls need: the object and the notification.
    EXPECT_EQ(1, plxsim_open_objects(0));
    EXPECT_EQ(1, plxsim_notifications_armed(0));
}

TEST_F(Playback, AMissIsAnsweredByTheModelAndNoted)
{
    open_first();
    ASSERT_EQ(0, plxsim_playback_begin(1));
    add(0, plx(PLXSIM_PCI_REGISTER_READ, 0, PLX_STATUS_OK, 0x2C, 0x12345678));
    add(0, bar_access(PLXSIM_BAR_WRITE, 2, 4, 0x14, 0x55));

    PLX_STATUS st = PLX_STATUS_FAILED;
    uint32_t v = 0;
    std::thread stranger([&] { v = config(0x2C, &st); });
    stranger.join();
    EXPECT_EQ(0x347110B5u, v) << "a thread without a script gets the model's answer";

    plxsim_playback_bind(0);
    EXPECT_EQ(0x905610B5u, config(0x00, &st)) << "not the next step: the model's answer";
    EXPECT_EQ(0, plxsim_playback_taken(0));
    EXPECT_EQ(0x12345678u, config(0x2C, &st));
    plxsim_bus_write_32(bar2 + 0x14, 0x66);
    EXPECT_EQ(2, plxsim_playback_taken(0)) << "a write of another value still takes its step";

    plxsim_miss first;
    EXPECT_EQ(3, plxsim_playback_misses(&first));
    EXPECT_EQ(PLXSIM_MISS_NO_SCRIPT, first.kind);
    EXPECT_EQ(-1, first.script);
    EXPECT_EQ(PLXSIM_PCI_REGISTER_READ, first.got.call);
    EXPECT_EQ(0x2Cu, first.got.arg[0]);
    plxsim_playback_end();
    EXPECT_EQ(0u, plxsim_board_reg(0, 0x14)) << "a write taken from the script leaves the board";
}

TEST_F(Playback, ABarReadGivesTheStepsValue)
{
    open_first();
    plxsim_board_reg_set(0, 0x10, 0x00000003);
    ASSERT_EQ(0, plxsim_playback_begin(1));
    plxsim_playback_bind(0);
    add(0, bar_access(PLXSIM_BAR_READ, 2, 4, 0x10, 0x00ABCDEF));
    add(0, bar_access(PLXSIM_BAR_READ, 2, 1, 0x10, 0x7E));
    EXPECT_EQ(0x00ABCDEFu, plxsim_bus_read_32(bar2 + 0x10));
    EXPECT_EQ(0x7Eu, plxsim_bus_read_8(bar2 + 0x10));
    EXPECT_EQ(0x00000003u, plxsim_bus_read_32(bar2 + 0x10)) << "past the script: the model's";
    EXPECT_EQ(1, plxsim_playback_misses(nullptr));
}

TEST_F(Playback, ANewThreadOnADevicePlaysTheScriptExpectedThere)
{
    open_first();
    ASSERT_EQ(0, plxsim_playback_begin(2));
    add(1, plx(PLXSIM_INTERRUPT_ENABLE, 0, PLX_STATUS_INVALID_DATA, 0x07, 0));
    plxsim_playback_expect(0, 1);
    EXPECT_EQ(0u, plxsim_playback_thread(1));
    PLX_STATUS st = PLX_STATUS_OK;
    std::thread library_thread([&] {
        PLX_INTERRUPT intr = irq_record(0x07);
        st = PlxPci_InterruptEnable(&dev, &intr);
    });
    library_thread.join();
    EXPECT_EQ(PLX_STATUS_INVALID_DATA, st);
    EXPECT_NE(0u, plxsim_playback_thread(1));
    EXPECT_EQ(0, plxsim_playback_misses(nullptr));
}

TEST_F(Playback, AGatedWaitReturnsOnlyOnceReleased)
{
    open_first();
    ASSERT_EQ(0, plxsim_playback_begin(1));
    plxsim_step gated = wait_step(PLX_STATUS_CANCELED);
    add(0, gated);
    gated.status = PLX_STATUS_OK;
    add(0, gated);
    std::atomic<int> returned{0};
    PLX_STATUS first = PLX_STATUS_FAILED, second = PLX_STATUS_FAILED;
    // The second step is let go before its call comes.
    plxsim_playback_release(0, 1);
    std::thread waiter([&] {
        plxsim_playback_bind(0);
        first = PlxPci_NotificationWait(&dev, &note, PLX_TIMEOUT_INFINITE);
        returned = 1;
        second = PlxPci_NotificationWait(&dev, &note, PLX_TIMEOUT_INFINITE);
        returned = 2;
    });
    ASSERT_EQ(1, plxsim_playback_reached(0, 0, kBoundMs));
    EXPECT_EQ(0, returned.load()) << "taken, not released";
    plxsim_playback_release(0, 0);
    waiter.join();
    EXPECT_EQ(PLX_STATUS_CANCELED, first);
    EXPECT_EQ(PLX_STATUS_OK, second);
    EXPECT_EQ(0, plxsim_playback_misses(nullptr));
}

TEST_F(Playback, TheEndLetsAGatedCallGoOnAsTheModelAnswers)
{
    open_first();
    ASSERT_EQ(0, plxsim_playback_begin(1));
    add(0, wait_step(PLX_STATUS_OK));
    PLX_STATUS st = PLX_STATUS_FAILED;
    std::thread waiter([&] {
        plxsim_playback_bind(0);
        st = PlxPci_NotificationWait(&dev, &note, PLX_TIMEOUT_INFINITE);
    });
    ASSERT_EQ(1, plxsim_playback_reached(0, 0, kBoundMs));
    plxsim_playback_end();
    // Now in the model's wait, which a cancel ends.
    ASSERT_EQ(1, plxsim_wait_waiters(0, 1, kBoundMs));
    EXPECT_EQ(PLX_STATUS_OK, PlxPci_NotificationCancel(&dev, &note));
    waiter.join();
    EXPECT_EQ(PLX_STATUS_CANCELED, st);
}

} // namespace
