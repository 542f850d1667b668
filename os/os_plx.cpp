/*
 * Wraps PLX kit calls so that a running capture can record them. A wrapper takes a start time,
 * makes the kit call, then hands the status, up to two argument words and sometimes a data block
 * to door_record, and returns the kit's result unchanged. The start time doubles as the switch: 0
 * means no capture was on, and nothing is recorded. Mapping and unmapping a BAR also tell the
 * capture which address range appears or goes away.
 */
#include "os/os_plx.h"

#include <string.h>

#include "os/os_capture.h"

/* The clock at a call's start while a capture records, else 0: the one
 * check a call pays. */
static int64_t door_open(void) { return os_capture_on() ? os_capture_clock() : 0; }

// Built from the board's key, so it does not depend on the device object being open.
static int32_t dev_location(const dev_data *dev)
{
    return capture_location(dev->key.bus, dev->key.slot, dev->key.function);
}

// started must come from door_open before the kit call. A capture that begins while the call is
// running therefore leaves that call out, since its start was 0. a0 and a1 fill the first two of
// four argument words and the other two stay 0.
static void door_record(int64_t started, capture_plx function, int32_t location,
                        PLX_STATUS status, uint32_t a0, uint32_t a1, const void *data,
                        uint32_t length)
{
    if (started == 0) return;
    capture_plx_call c = {function, location, status, {a0, a1, 0, 0}, data, length, started};
    os_capture_plx(&c);
}

/* The set in byte 4, and whether the record is the one of every source. */
static bool every_source(const PLX_INTERRUPT *intr)
{
    // Looks at the whole record, so a single byte other than 0xFF makes it false.
    for (size_t i = 0; i < sizeof *intr; i++)
        if (reinterpret_cast<const uint8_t *>(intr)[i] != 0xFF) return false;
    return true;
}

PLX_STATUS os_plx_api_version(uint8_t *major, uint8_t *minor, uint8_t *revision)
{
    int64_t started = door_open();
    PLX_STATUS st = PlxPci_ApiVersion(major, minor, revision);
    // Packs the version into one word with the major number highest: 8, 2, 1 becomes 0x080201. The
    // bytes are read after the call has filled them, and a null pointer counts as 0.
    door_record(started, CAPTURE_PLX_API_VERSION, CAPTURE_NO_DEVICE, st,
                (uint32_t)(major ? *major : 0) << 16 | (uint32_t)(minor ? *minor : 0) << 8 |
                    (revision ? *revision : 0),
                0, nullptr, 0);
    return st;
}

PLX_STATUS os_plx_device_find(PLX_DEVICE_KEY *key, uint16_t index)
{
    int64_t started = door_open();
    PLX_STATUS st = PlxPci_DeviceFind(key, index);
    // The key names a device only after a successful find, so a failed one is recorded under no
    // device. The index searched for is kept in a0 either way.
    int32_t location = st == PLX_STATUS_OK && key
                           ? capture_location(key->bus, key->slot, key->function)
                           : CAPTURE_NO_DEVICE;
    door_record(started, CAPTURE_PLX_DEVICE_FIND, location, st, index, 0, key,
                key ? sizeof *key : 0);
    return st;
}

PLX_STATUS os_plx_device_open(dev_data *dev)
{
    int64_t started = door_open();
    PLX_STATUS st = PlxPci_DeviceOpen(&dev->key, &dev->plx_dev);
    door_record(started, CAPTURE_PLX_DEVICE_OPEN, dev_location(dev), st, 0, 0, nullptr, 0);
    return st;
}

PLX_STATUS os_plx_device_close(dev_data *dev)
{
    int64_t started = door_open();
    PLX_STATUS st = PlxPci_DeviceClose(&dev->plx_dev);
    door_record(started, CAPTURE_PLX_DEVICE_CLOSE, dev_location(dev), st, 0, 0, nullptr, 0);
    return st;
}

uint32_t os_plx_pci_register_read(dev_data *dev, uint16_t offset, PLX_STATUS *status)
{
    int64_t started = door_open();
    uint32_t value = PlxPci_PciRegisterRead(dev->key.bus, dev->key.slot, dev->key.function,
                                            offset, status);
    // The value read goes into a1 beside its offset in a0. With a null status pointer the record
    // shows the call as OK, because the outcome is not known here.
    door_record(started, CAPTURE_PLX_PCI_REGISTER_READ, dev_location(dev),
                status ? *status : PLX_STATUS_OK, offset, value, nullptr, 0);
    return value;
}

PLX_STATUS os_plx_pci_bar_properties(dev_data *dev, uint8_t bar, PLX_PCI_BAR_PROP *prop)
{
    int64_t started = door_open();
    PLX_STATUS st = PlxPci_PciBarProperties(&dev->plx_dev, bar, prop);
    door_record(started, CAPTURE_PLX_PCI_BAR_PROPERTIES, dev_location(dev), st, bar,
                prop ? prop->size : 0, prop, prop ? sizeof *prop : 0);
    return st;
}

PLX_STATUS os_plx_pci_bar_map(dev_data *dev, uint8_t bar, void **va)
{
    int64_t started = door_open();
    PLX_STATUS st = PlxPci_PciBarMap(&dev->plx_dev, bar, va);
    // Widened to 64 bits so that the recorded block has the same size for 32-bit and 64-bit
    // builds. It stays 0 when va is null or nothing was mapped.
    uint64_t address = va && *va ? (uint64_t)(uintptr_t)*va : 0;
    // The region is announced only for a successful mapping with a real address. The bar check
    // keeps the index inside dev->bar, whose size for this BAR must be filled in before the
    // mapping, as that is the length the capture is given.
    if (started != 0 && st == PLX_STATUS_OK && address != 0 && bar < BAR_COUNT)
        os_capture_region(dev_location(dev), bar, *va, dev->bar[bar].size);
    door_record(started, CAPTURE_PLX_PCI_BAR_MAP, dev_location(dev), st, bar, address != 0,
                &address, sizeof address);
    return st;
}

PLX_STATUS os_plx_pci_bar_unmap(dev_data *dev, void **va)
{
    int64_t started = door_open();
    // Taken before the kit call, which receives va itself and may change the pointer it holds. The
    // steps below need the old address.
    const void *mapped = va ? *va : nullptr;
    // Looked up while the capture still knows the region, before os_capture_region_gone drops it.
    // Without a capture it is -1 and goes unused.
    int32_t bar = started != 0 ? os_capture_region_bar(mapped) : -1;
    PLX_STATUS st = PlxPci_PciBarUnmap(&dev->plx_dev, va);
    uint64_t address = (uint64_t)(uintptr_t)mapped;
    if (started != 0) os_capture_region_gone(mapped);
    door_record(started, CAPTURE_PLX_PCI_BAR_UNMAP, dev_location(dev), st, (uint32_t)bar, 0,
                &address, sizeof address);
    return st;
}

/* Enable and disable: one kit call on a record of sources each. */
typedef PLX_STATUS(PLX_CALL *plx_switch_fn)(PLX_DEVICE_OBJECT *dev, PLX_INTERRUPT *intr);

// intr must not be null: its sources are read for the record's arguments even when no capture is
// on. a1 is 1 when the record is all 0xFF bytes, which tells a switch of every source from one of
// chosen sources.
static PLX_STATUS door_switch(dev_data *dev, plx_switch_fn call, capture_plx function,
                              PLX_INTERRUPT *intr)
{
    int64_t started = door_open();
    PLX_STATUS st = call(&dev->plx_dev, intr);
    door_record(started, function, dev_location(dev), st, intr->sources, every_source(intr),
                nullptr, 0);
    return st;
}

PLX_STATUS os_plx_interrupt_enable(dev_data *dev, PLX_INTERRUPT *intr)
{
    return door_switch(dev, PlxPci_InterruptEnable, CAPTURE_PLX_INTERRUPT_ENABLE, intr);
}

PLX_STATUS os_plx_interrupt_disable(dev_data *dev, PLX_INTERRUPT *intr)
{
    return door_switch(dev, PlxPci_InterruptDisable, CAPTURE_PLX_INTERRUPT_DISABLE, intr);
}

PLX_STATUS os_plx_notification_register_for(dev_data *dev, PLX_INTERRUPT *intr,
                                            PLX_NOTIFY_OBJECT *event)
{
    // As in door_switch, intr must not be null here, because intr->sources is evaluated with or
    // without a capture.
    int64_t started = door_open();
    PLX_STATUS st = PlxPci_NotificationRegisterFor(&dev->plx_dev, intr, event);
    door_record(started, CAPTURE_PLX_NOTIFICATION_REGISTER_FOR, dev_location(dev), st,
                intr->sources, 0, nullptr, 0);
    return st;
}

PLX_STATUS os_plx_notification_wait(dev_data *dev, PLX_NOTIFY_OBJECT *event, uint64_t timeout_ms)
{
    int64_t started = door_open();
    // The start time was taken before this wait, so the record carries the moment the wait began
    // and not the moment it ended.
    PLX_STATUS st = PlxPci_NotificationWait(&dev->plx_dev, event, timeout_ms);
    // The 64-bit timeout is split, low half first: 0x100000005 gives a0 = 5 and a1 = 1.
    door_record(started, CAPTURE_PLX_NOTIFICATION_WAIT, dev_location(dev), st,
                (uint32_t)timeout_ms, (uint32_t)(timeout_ms >> 32), nullptr, 0);
    return st;
}

PLX_STATUS os_plx_notification_status(dev_data *dev, PLX_NOTIFY_OBJECT *event,
                                      PLX_INTERRUPT *intr)
{
    int64_t started = door_open();
    PLX_STATUS st = PlxPci_NotificationStatus(&dev->plx_dev, event, intr);
    // Read after the call, so the record shows the sources as the kit left them. A null intr is
    // recorded as 0.
    door_record(started, CAPTURE_PLX_NOTIFICATION_STATUS, dev_location(dev), st,
                intr ? intr->sources : 0, 0, nullptr, 0);
    return st;
}

PLX_STATUS os_plx_notification_cancel(dev_data *dev, PLX_NOTIFY_OBJECT *event)
{
    int64_t started = door_open();
    PLX_STATUS st = PlxPci_NotificationCancel(&dev->plx_dev, event);
    door_record(started, CAPTURE_PLX_NOTIFICATION_CANCEL, dev_location(dev), st, 0, 0, nullptr,
                0);
    return st;
}
