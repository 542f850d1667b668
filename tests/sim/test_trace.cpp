// The trace of PLX calls: one entry per call with its device, status and
// key arguments, its text form, and its bound.
#include <vector>

#include "tests/sim/sim_helpers.h"

namespace {

using Trace = SimTest;

// The whole trace, entry by entry, against the entries a test expects.
template <int N> void expect_trace(const plxsim_trace_entry (&want)[N])
{
    // N comes from the array itself, so a missing or extra entry fails here before any is
    // compared. ASSERT leaves only this helper, and the calling test carries on after it.
    ASSERT_EQ(plxsim_trace_count(), N);
    for (int i = 0; i < N; i++) {
        plxsim_trace_entry e;
        ASSERT_EQ(plxsim_trace_get(i, &e), 1);
        // Adds the entry's text form to any failure in this round, so that a mismatch names the
        // call and not just an index.
        SCOPED_TRACE(trace_text(i));
        EXPECT_EQ(e.call, want[i].call);
        EXPECT_EQ(e.dev, want[i].dev);
        EXPECT_EQ(e.status, want[i].status);
        EXPECT_EQ(e.arg0, want[i].arg0);
        EXPECT_EQ(e.arg1, want[i].arg1);
    }
}

// Two boards are added and the second is used, so an entry that always said device 0 would fail.
TEST_F(Trace, EachCallLeavesItsDeviceStatusAndArguments)
{
    ASSERT_EQ(plxsim_add_preset(PLXSIM_FOREIGN), 0);
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 1);
    // The expected table starts at the find made inside open_device, so whatever came before has
    // to go.
    plxsim_trace_clear();

    PLX_DEVICE_OBJECT dev;
    PLX_DEVICE_KEY key;
    ASSERT_TRUE(open_device(1, &dev, &key));
    PLX_STATUS st;
    PlxPci_PciRegisterRead(key.bus, key.slot, key.function, 0x2E, &st);
    PLX_PCI_BAR_PROP prop;
    PlxPci_PciBarProperties(&dev, 2, &prop);
    void *va = nullptr;
    PlxPci_PciBarMap(&dev, 2, &va);
    PlxPci_PciBarUnmap(&dev, &va);
    PLX_INTERRUPT on = irq_record(0x07), all = irq_all_ones(), reg = irq_record(0x37);
    PlxPci_InterruptEnable(&dev, &on);
    PlxPci_InterruptDisable(&dev, &all);
    PLX_NOTIFY_OBJECT note;
    PlxPci_NotificationRegisterFor(&dev, &reg, &note);
    // 0x20 lies within the registered 0x37, so the wait below ends with 512 instead of running out
    // its 250 ms, and the status call then reports 0x20.
    plxsim_fire(1, 0x20);
    PlxPci_NotificationWait(&dev, &note, 250);
    PLX_INTERRUPT out;
    PlxPci_NotificationStatus(&dev, &note, &out);
    PlxPci_NotificationCancel(&dev, &note);
    PlxPci_DeviceClose(&dev);
    // Index 2 is one past the two devices. The failed find must still leave an entry, with device
    // -1 and status 517.
    PLX_DEVICE_KEY past = any_key();
    PlxPci_DeviceFind(&past, 2);

    // Each row is call, device, status, arg0, arg1. The open packs its location into arg0: bus 1,
    // slot 2, function 0 would give 0x010200. The unmap is handed only an address, yet its entry
    // must name BAR 2.
    const plxsim_trace_entry want[] = {
        {PLXSIM_DEVICE_FIND, 1, 512, 1, 0},
        {PLXSIM_DEVICE_OPEN, 1, 512, (uint32_t)key.bus << 16 | key.slot << 8 | key.function, 0},
        {PLXSIM_PCI_REGISTER_READ, 1, 512, 0x2E, 0x347110B5u},
        {PLXSIM_PCI_BAR_PROPERTIES, 1, 512, 2, 32},
        {PLXSIM_PCI_BAR_MAP, 1, 512, 2, 1},
        {PLXSIM_PCI_BAR_UNMAP, 1, 512, 2, 0},
        {PLXSIM_INTERRUPT_ENABLE, 1, 512, 0x07, 0},
        {PLXSIM_INTERRUPT_DISABLE, 1, 512, 0xFF, 1},
        {PLXSIM_NOTIFICATION_REGISTER_FOR, 1, 512, 0x37, 0},
        {PLXSIM_NOTIFICATION_WAIT, 1, 512, 250, 0},
        {PLXSIM_NOTIFICATION_STATUS, 1, 512, 0x20, 0},
        {PLXSIM_NOTIFICATION_CANCEL, 1, 512, 0, 0},
        {PLXSIM_DEVICE_CLOSE, 1, 512, 0, 0},
        {PLXSIM_DEVICE_FIND, -1, 517, 2, 0},
    };
    const int n = (int)(sizeof want / sizeof want[0]);
    expect_trace(want);
    plxsim_trace_entry e;
    // The 14 entries have indexes 0 to 13, so 14 and -1 are the nearest ones outside on either
    // side.
    EXPECT_EQ(plxsim_trace_get(n, &e), 0);
    EXPECT_EQ(plxsim_trace_get(-1, &e), 0);
}

// The library zero-fills its records and sets byte 4 alone, or fills all
// sixty bytes with 0xFF to disable everything: any other byte is refused.
TEST_F(Trace, ARecordWithAnyOtherByteSetIsRefused)
{
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 0);
    PLX_DEVICE_OBJECT dev;
    ASSERT_TRUE(open_device(0, &dev));
    // Starts from a non-zero mask, so that a refused disable that took effect all the same would
    // show in the check after the loop.
    PLX_INTERRUPT on = irq_record(0x07);
    ASSERT_EQ(PlxPci_InterruptEnable(&dev, &on), PLX_STATUS_OK);
    for (int byte = 0; byte < (int)sizeof(PLX_INTERRUPT); byte++) {
        // Byte 4 holds the mask itself: 0x01 there would just make another valid record.
        if (byte == 4) continue;
        SCOPED_TRACE(byte);
        PLX_INTERRUPT stray = irq_record(0x04);
        reinterpret_cast<uint8_t *>(&stray)[byte] = 0x01;
        // The opposite near miss: every byte is 0xFF but one, so it is neither a plain mask nor
        // the disable-everything form.
        PLX_INTERRUPT almost = irq_all_ones();
        reinterpret_cast<uint8_t *>(&almost)[byte] = 0;
        PLX_NOTIFY_OBJECT note;
        EXPECT_EQ(PlxPci_InterruptEnable(&dev, &stray), PLX_STATUS_INVALID_DATA);
        EXPECT_EQ(PlxPci_InterruptDisable(&dev, &stray), PLX_STATUS_INVALID_DATA);
        EXPECT_EQ(PlxPci_InterruptDisable(&dev, &almost), PLX_STATUS_INVALID_DATA);
        EXPECT_EQ(PlxPci_NotificationRegisterFor(&dev, &stray, &note), PLX_STATUS_INVALID_DATA);
    }
    // Nothing changed; all ones is a disable, never an enable.
    EXPECT_EQ(plxsim_bridge_enables(0), 0x07);
    EXPECT_EQ(plxsim_notifications_armed(0), 0);
    PLX_INTERRUPT all = irq_all_ones();
    EXPECT_EQ(PlxPci_InterruptEnable(&dev, &all), PLX_STATUS_INVALID_DATA);
    // Drops the refused calls' entries, so that entry 0 is the disable that follows.
    plxsim_trace_clear();
    ASSERT_EQ(PlxPci_InterruptDisable(&dev, &all), PLX_STATUS_OK);
    plxsim_trace_entry e;
    ASSERT_EQ(plxsim_trace_get(0, &e), 1);
    EXPECT_EQ(e.arg0, 0xFFu);
    EXPECT_EQ(e.arg1, 1u);
    EXPECT_EQ(plxsim_bridge_enables(0), 0);
}

// With the register trace on, each access of BAR2 leaves its offset, width
// and value in the order the board saw them; other BARs leave nothing.
TEST_F(Trace, BoardRegisterAccessesWhenAsked)
{
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 0);
    PLX_DEVICE_OBJECT dev;
    ASSERT_TRUE(open_device(0, &dev));
    uint8_t *bar2 = map_bar(&dev, 2);
    uint8_t *bar0 = map_bar(&dev, 0);
    ASSERT_NE(bar2, nullptr);
    ASSERT_NE(bar0, nullptr);
    plxsim_bus_write_32(bar2 + 0x10, 0x5); // not traced: off by default
    plxsim_trace_clear();
    plxsim_trace_registers(1);
    // The event itself leaves no entry; the expected list starts with the read that sees its 0x7.
    plxsim_channel_event(0, 0x7);
    EXPECT_EQ(plxsim_bus_read_32(bar2 + 0x08), 0x7u);
    plxsim_bus_write_32(bar2 + 0x08, 0x5);
    plxsim_bus_write_8(bar2, 0x40);
    EXPECT_EQ(plxsim_bus_read_16(bar2 + 0x0C), 0u);
    // This BAR0 write is missing from the list below, so the count check fails if it is traced.
    plxsim_bus_write_8(bar0 + 0x0C, 0);
    // For a register access the status field carries the width in bytes, arg0 the offset and arg1
    // the value. The text form gives the width in bits, so 1 reads as 8-bit.
    const plxsim_trace_entry want[] = {
        {PLXSIM_BOARD_READ, 0, 4, 0x08, 0x7},
        {PLXSIM_BOARD_WRITE, 0, 4, 0x08, 0x5},
        {PLXSIM_BOARD_WRITE, 0, 1, 0x00, 0x40},
        {PLXSIM_BOARD_READ, 0, 2, 0x0C, 0},
    };
    expect_trace(want);
    EXPECT_EQ(trace_text(2), "board write(dev 0, 0x00, 8-bit, 0x40)");
    plxsim_reset(); // and a reset turns it off
    EXPECT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 0);
    // The reset removed the board, so it is added, opened and mapped afresh, and the old BAR
    // pointers are not used again.
    ASSERT_TRUE(open_device(0, &dev));
    bar2 = map_bar(&dev, 2);
    // Clearing after the open and the map leaves the single write below as the only thing that
    // could be counted.
    plxsim_trace_clear();
    plxsim_bus_write_32(bar2 + 0x10, 0x5);
    EXPECT_EQ(plxsim_trace_count(), 0);
}

TEST_F(Trace, EntriesReadAsText)
{
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 0);
    plxsim_trace_clear();
    PLX_DEVICE_OBJECT dev;
    PLX_DEVICE_KEY key;
    ASSERT_TRUE(open_device(0, &dev, &key));
    uint8_t a, b, c;
    PlxPci_ApiVersion(&a, &b, &c);
    // A null status pointer is accepted, and the entry still records 512 and the value read.
    PlxPci_PciRegisterRead(key.bus, key.slot, key.function, 0x10, nullptr);
    PLX_INTERRUPT all = irq_all_ones(), local = irq_record(0x04);
    PlxPci_InterruptDisable(&dev, &all);
    PLX_NOTIFY_OBJECT note;
    PlxPci_NotificationRegisterFor(&dev, &local, &note);
    // Nothing has fired since the registration and the time-out is 0, so the wait gives 525.
    PlxPci_NotificationWait(&dev, &note, 0);
    // The forced 513 shows that a failed call is listed with its status and without a value in
    // brackets.
    plxsim_fault(PLXSIM_PCI_BAR_PROPERTIES, 0, 513, 1);
    PLX_PCI_BAR_PROP prop;
    PlxPci_PciBarProperties(&dev, 3, &prop);
    // Makes the map report 512 while giving no address, which the text must show as (null).
    plxsim_map_null(0, 2, 1);
    void *va;
    PlxPci_PciBarMap(&dev, 2, &va);

    const char *want[] = {
        "PlxPci_DeviceFind(index 0) = 512 (dev 0)",
        "PlxPci_DeviceOpen(dev 0) = 512",
        "PlxPci_ApiVersion() = 512 (7.2.5)",
        "PlxPci_PciRegisterRead(dev 0, offset 0x10) = 512 (0xF0000000)",
        "PlxPci_InterruptDisable(dev 0, 0xFF) = 512",
        "PlxPci_NotificationRegisterFor(dev 0, 0x04) = 512",
        "PlxPci_NotificationWait(dev 0, 0 ms) = 525",
        "PlxPci_PciBarProperties(dev 0, BAR 3) = 513",
        "PlxPci_PciBarMap(dev 0, BAR 2) = 512 (null)",
    };
    ASSERT_EQ(plxsim_trace_count(), (int)(sizeof want / sizeof want[0]));
    for (int i = 0; i < plxsim_trace_count(); i++) EXPECT_EQ(trace_text(i), want[i]);

    // Cut to the buffer like snprintf, and refused past the end.
    char small[12];
    // The result is the full length, 30, although only 11 characters and the NUL fit in the
    // buffer.
    EXPECT_EQ(plxsim_trace_format(1, small, sizeof small), (int)strlen(want[1]));
    EXPECT_STREQ(small, "PlxPci_Devi");
    EXPECT_EQ(plxsim_trace_format(99, small, sizeof small), -1);
    EXPECT_STREQ(plxsim_call_name(PLXSIM_NOTIFICATION_CANCEL), "PlxPci_NotificationCancel");
}

TEST_F(Trace, KeepsTheNewestEntriesUpToItsBound)
{
    uint8_t a, b, c;
    const int calls = 70000;
    // Every call but the last reports 1.0.0 and the last 9.9.9, so the newest entry can be told
    // from the rest.
    plxsim_set_api_version(1, 0, 0);
    for (int i = 0; i < calls; i++) {
        if (i == calls - 1) plxsim_set_api_version(9, 9, 9);
        PlxPci_ApiVersion(&a, &b, &c);
    }
    int n = plxsim_trace_count();
    // The exact bound is left open: any count from 1000 to 69999 passes, as long as some entries
    // were dropped.
    EXPECT_GE(n, 1000);
    EXPECT_LT(n, calls);
    plxsim_trace_entry e;
    // Entries run from oldest to newest, so the last call sits at n - 1. Its version is packed one
    // byte per part, 9.9.9 giving 0x090909.
    ASSERT_EQ(plxsim_trace_get(n - 1, &e), 1);
    EXPECT_EQ(e.arg0, 0x090909u); // the last call is kept
    plxsim_trace_clear();
    EXPECT_EQ(plxsim_trace_count(), 0);
}

} // namespace
