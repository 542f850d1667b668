// The simulated PCI bus as the PLX API shows it: presets, enumeration,
// configuration space, open objects and BAR mappings.
#include <set>
#include <vector>

#include "tests/sim/sim_helpers.h"

namespace {

using Enumeration = SimTest;

uint32_t config(const PLX_DEVICE_KEY &key, uint16_t offset, PLX_STATUS *st)
{
    return PlxPci_PciRegisterRead(key.bus, key.slot, key.function, offset, st);
}

// What one preset must show. A BAR is given as I/O flag, size and address, so {1, 256, 1} is an
// I/O BAR of 256 bytes with an address.
struct preset_case {
    int preset;
    uint16_t device, sub_device;
    plxsim_bar bar0, bar1, bar2; // phys 1 stands for "any non-zero"
};

const preset_case kPresets[] = {
    {PLXSIM_BRIZEL_9056, 0x9056, 0x3471, {0, 512, 1}, {0, 0, 0}, {0, 32, 1}},
    {PLXSIM_BRIZEL_906E, 0x906E, 0x9080, {0, 512, 1}, {0, 0, 0}, {0, 32, 1}},
    {PLXSIM_FOREIGN, 0x8112, 0x8112, {0, 4096, 1}, {0, 0, 0}, {0, 0, 0}},
    {PLXSIM_BRIZEL_BAR0_IO, 0x9056, 0x3471, {1, 256, 1}, {0, 0, 0}, {0, 32, 1}},
    {PLXSIM_BRIZEL_BAR2_IO, 0x9056, 0x3471, {0, 512, 1}, {0, 0, 0}, {1, 32, 1}},
    {PLXSIM_BRIZEL_BAR2_SIZE0, 0x9056, 0x3471, {0, 512, 1}, {0, 0, 0}, {0, 0, 1}},
    {PLXSIM_BRIZEL_BAR2_ADDR0, 0x9056, 0x3471, {0, 512, 1}, {0, 0, 0}, {0, 32, 0}},
    {PLXSIM_BRIZEL_BAR1_IO, 0x9056, 0x3471, {0, 512, 1}, {1, 256, 1}, {0, 32, 1}},
};

// Checks one BAR through both views, the raw configuration register and the API's properties. A
// failed ASSERT here leaves only this function; the calling test goes on with its next BAR.
void expect_bar(const PLX_DEVICE_KEY &key, PLX_DEVICE_OBJECT *dev, int b, const plxsim_bar &want)
{
    SCOPED_TRACE(b);
    PLX_STATUS st;
    // The six BAR registers follow one another from 0x10, four bytes each: BAR 2 is at 0x18.
    uint32_t reg = config(key, (uint16_t)(0x10 + 4 * b), &st);
    ASSERT_EQ(st, PLX_STATUS_OK);
    PLX_PCI_BAR_PROP prop;
    ASSERT_EQ(PlxPci_PciBarProperties(dev, (uint8_t)b, &prop), PLX_STATUS_OK);
    EXPECT_EQ(prop.size, want.size);
    // In a BAR register the low bits are flags: 01 in the lowest two marks I/O space, and four
    // zero bits mark a 32-bit memory BAR that is not prefetchable.
    if (want.io) {
        EXPECT_EQ(reg & 0x3u, 0x1u);
    } else {
        EXPECT_EQ(reg & 0xFu, 0u);
    }
    // The flags are masked off first, or the 0x1 of an I/O BAR would pass for an address.
    EXPECT_EQ((reg & ~0xFu) != 0, want.phys != 0) << std::hex << reg;
}

TEST_F(Enumeration, PresetsShowTheirIdsAndBarsInConfigurationSpace)
{
    for (const preset_case &c : kPresets) {
        SCOPED_TRACE(c.preset);
        // Every preset starts from an empty system, so it is always device 0 and no object from
        // the round before remains.
        plxsim_reset();
        ASSERT_EQ(plxsim_add_preset(c.preset), 0);
        PLX_DEVICE_OBJECT dev;
        PLX_DEVICE_KEY key;
        ASSERT_TRUE(open_device(0, &dev, &key));
        PLX_STATUS st;
        // The device ID is the upper half and the vendor ID the lower: 0x9056 gives 0x905610B5.
        // The vendor is the same for all presets, so the table leaves it out.
        EXPECT_EQ(config(key, 0x00, &st), (uint32_t)c.device << 16 | 0x10B5u);
        EXPECT_EQ(config(key, 0x2C, &st), (uint32_t)c.sub_device << 16 | 0x10B5u);
        expect_bar(key, &dev, 0, c.bar0);
        expect_bar(key, &dev, 1, c.bar1);
        expect_bar(key, &dev, 2, c.bar2);
        for (int b = 3; b < 6; b++) expect_bar(key, &dev, b, plxsim_bar{0, 0, 0});
        EXPECT_EQ(PlxPci_DeviceClose(&dev), PLX_STATUS_OK);
    }
}

TEST_F(Enumeration, EveryDeviceHasItsOwnLocationAndAddresses)
{
    for (const preset_case &c : kPresets) ASSERT_GE(plxsim_add_preset(c.preset), 0);
    // One built from a description made for the first place moves elsewhere.
    plxsim_device_desc desc;
    plxsim_preset_desc(PLXSIM_BRIZEL_9056, &desc);
    int last = plxsim_add_device(&desc);
    // Indices count up from 0: the eight presets take 0 to 7, so this device must be 8 and the
    // total 9.
    ASSERT_EQ(last, (int)(sizeof kPresets / sizeof kPresets[0]));
    ASSERT_EQ(plxsim_device_count(), last + 1);

    std::set<uint32_t> places, addresses;
    for (int i = 0; i <= last; i++) {
        PLX_DEVICE_KEY key = any_key();
        ASSERT_EQ(PlxPci_DeviceFind(&key, (uint16_t)i), PLX_STATUS_OK);
        // Packs bus, slot and function into one number; insert reports false when that place was
        // already taken.
        EXPECT_TRUE(places.insert(key.bus << 16 | key.slot << 8 | key.function).second) << i;
        for (int b = 0; b < 6; b++) {
            uint32_t phys = plxsim_config_read(i, 0x10 + 4 * b) & ~0xFu;
            // Absent BARs and the one without an address read as zero. They are skipped, since a
            // second zero would look like a duplicate.
            if (phys) {
                EXPECT_TRUE(addresses.insert(phys).second) << i << " BAR" << b;
            }
        }
    }
}

TEST_F(Enumeration, FindWalksTheDevicesInOrderAndMatchesTheKey)
{
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 0);
    ASSERT_EQ(plxsim_add_preset(PLXSIM_FOREIGN), 1);
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_906E), 2);
    std::vector<PLX_DEVICE_KEY> keys;
    for (uint16_t i = 0; i < 3; i++) {
        PLX_DEVICE_KEY key = any_key();
        ASSERT_EQ(PlxPci_DeviceFind(&key, i), PLX_STATUS_OK);
        PLX_STATUS st;
        uint16_t device = (uint16_t)(config(key, 0, &st) >> 16);
        // The IDs must come back in the order in which the presets were added.
        EXPECT_EQ(device, i == 0 ? 0x9056 : i == 1 ? 0x8112 : 0x906E);
        keys.push_back(key);
    }
    PLX_DEVICE_KEY past = any_key();
    EXPECT_EQ(PlxPci_DeviceFind(&past, 3), PLX_STATUS_INVALID_OBJECT);

    // A key naming a bus matches only the device there.
    PLX_DEVICE_KEY on_bus = any_key();
    // The other fields stay wildcards. The index counts matches only, so index 0 finds the third
    // device and index 1 finds nothing, though three devices exist.
    on_bus.bus = keys[2].bus;
    EXPECT_EQ(PlxPci_DeviceFind(&on_bus, 0), PLX_STATUS_OK);
    // A successful find fills in the wildcard fields of the key.
    EXPECT_EQ(on_bus.slot, keys[2].slot);
    EXPECT_EQ(PlxPci_DeviceFind(&on_bus, 1), PLX_STATUS_INVALID_OBJECT);
    EXPECT_EQ(PlxPci_DeviceFind(nullptr, 0), PLX_STATUS_NULL_PARAM);
}

TEST_F(Enumeration, AbsentDriverRefusesFindAndOpenUntilBack)
{
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 0);
    PLX_DEVICE_KEY key = any_key();
    ASSERT_EQ(PlxPci_DeviceFind(&key, 0), PLX_STATUS_OK);
    plxsim_set_driver_present(0);
    PLX_DEVICE_KEY again = any_key();
    EXPECT_EQ(PlxPci_DeviceFind(&again, 0), PLX_STATUS_NO_DRIVER);
    PLX_DEVICE_OBJECT dev;
    // The key was found while the driver was there, so the refusal comes from the missing driver
    // and not from the key.
    EXPECT_EQ(PlxPci_DeviceOpen(&key, &dev), PLX_STATUS_NO_DRIVER);
    EXPECT_EQ(plxsim_open_objects(0), 0);
    plxsim_set_driver_present(1);
    // The same key opens the device again: losing the driver did not remove the device.
    EXPECT_EQ(PlxPci_DeviceOpen(&key, &dev), PLX_STATUS_OK);
    EXPECT_EQ(PlxPci_DeviceClose(&dev), PLX_STATUS_OK);
}

TEST_F(Enumeration, EmptySystemHasNoDeviceAtIndexZero)
{
    // The fixture's reset has left the system empty, so not even index 0 matches.
    PLX_DEVICE_KEY key = any_key();
    EXPECT_EQ(PlxPci_DeviceFind(&key, 0), PLX_STATUS_INVALID_OBJECT);
    EXPECT_EQ(plxsim_device_count(), 0);
}

TEST_F(Enumeration, ApiVersionIsSettableAndResetRestoresIt)
{
    uint8_t v[3] = {0, 0, 0};
    ASSERT_EQ(PlxPci_ApiVersion(&v[0], &v[1], &v[2]), PLX_STATUS_OK);
    // Folds the three numbers into one for a single check: 7, 2 and 5 give 70205.
    EXPECT_EQ(v[0] * 10000 + v[1] * 100 + v[2], 70205);
    plxsim_set_api_version(7, 2, 4);
    ASSERT_EQ(PlxPci_ApiVersion(&v[0], &v[1], &v[2]), PLX_STATUS_OK);
    EXPECT_EQ(v[2], 4);
    plxsim_reset();
    ASSERT_EQ(PlxPci_ApiVersion(&v[0], &v[1], &v[2]), PLX_STATUS_OK);
    EXPECT_EQ(v[2], 5);
    EXPECT_EQ(PlxPci_ApiVersion(nullptr, &v[1], &v[2]), PLX_STATUS_NULL_PARAM);
}

TEST_F(Enumeration, OpenObjectsAreCountedAndCloseTwiceFails)
{
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 0);
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 1);
    PLX_DEVICE_OBJECT a, b, c;
    ASSERT_TRUE(open_device(0, &a));
    ASSERT_TRUE(open_device(0, &b));
    ASSERT_TRUE(open_device(1, &c));
    // Opening a device twice gives two separate objects, so device 0 counts 2, and 3 with the one
    // on device 1.
    EXPECT_EQ(plxsim_open_objects(0), 2);
    EXPECT_EQ(plxsim_open_objects(1), 1);
    EXPECT_EQ(plxsim_open_objects(PLXSIM_ANY_DEVICE), 3);
    EXPECT_EQ(PlxPci_DeviceClose(&a), PLX_STATUS_OK);
    EXPECT_EQ(PlxPci_DeviceClose(&a), PLX_STATUS_INVALID_OBJECT);
    // The failed second close changed nothing: b is still open and counted.
    EXPECT_EQ(plxsim_open_objects(0), 1);

    // A reset forgets every object: calls on them fail.
    plxsim_reset();
    PLX_PCI_BAR_PROP prop;
    // Objects b and c were still open at the reset, unlike a, so the reset alone makes these calls
    // fail.
    EXPECT_EQ(PlxPci_PciBarProperties(&b, 0, &prop), PLX_STATUS_INVALID_OBJECT);
    EXPECT_EQ(PlxPci_DeviceClose(&c), PLX_STATUS_INVALID_OBJECT);

    // An object that was never opened is refused in the same way as a closed one.
    PLX_DEVICE_OBJECT zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(PlxPci_DeviceClose(&zero), PLX_STATUS_INVALID_OBJECT);
}

TEST_F(Enumeration, OpenNeedsAKeyForAnExistingDevice)
{
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 0);
    PLX_DEVICE_KEY key = any_key();
    ASSERT_EQ(PlxPci_DeviceFind(&key, 0), PLX_STATUS_OK);
    // No device is on the next bus, so the key is complete but matches nothing.
    key.bus = (uint8_t)(key.bus + 1);
    PLX_DEVICE_OBJECT dev;
    EXPECT_EQ(PlxPci_DeviceOpen(&key, &dev), PLX_STATUS_INVALID_OBJECT);
    EXPECT_EQ(PlxPci_DeviceOpen(nullptr, &dev), PLX_STATUS_NULL_PARAM);
    EXPECT_EQ(PlxPci_DeviceOpen(&key, nullptr), PLX_STATUS_NULL_PARAM);
    // None of the three refused opens left an object behind.
    EXPECT_EQ(plxsim_open_objects(PLXSIM_ANY_DEVICE), 0);
}

TEST_F(Enumeration, RegisterReadReturnsTheAlignedDwordOfAnyOffset)
{
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 0);
    plxsim_config_write(0, 0x40, 0x44332211u);
    plxsim_config_write(0, 0xFC, 0xCCBBAA99u);
    PLX_DEVICE_KEY key = any_key();
    ASSERT_EQ(PlxPci_DeviceFind(&key, 0), PLX_STATUS_OK);
    // The offset is rounded down to a multiple of four: 0x43 reads the dword at 0x40, and 0xFF the
    // last one at 0xFC. 0x100 is past the 256 bytes of configuration space and gives all ones.
    const struct {
        uint16_t offset;
        PLX_STATUS status;
        uint32_t value;
    } cases[] = {
        {0x40, PLX_STATUS_OK, 0x44332211u},  {0x41, PLX_STATUS_OK, 0x44332211u},
        {0x43, PLX_STATUS_OK, 0x44332211u},  {0xFF, PLX_STATUS_OK, 0xCCBBAA99u},
        {0x100, PLX_STATUS_INVALID_OFFSET, 0xFFFFFFFFu},
    };
    for (const auto &c : cases) {
        PLX_STATUS st = 0;
        EXPECT_EQ(config(key, c.offset, &st), c.value) << c.offset;
        EXPECT_EQ(st, c.status) << c.offset;
    }
    EXPECT_EQ(plxsim_config_read(0, 0x42), 0x44332211u);

    // Starts as OK, so the check below proves that the failing call wrote the status.
    PLX_STATUS st = PLX_STATUS_OK;
    EXPECT_EQ(PlxPci_PciRegisterRead((uint8_t)(key.bus + 1), key.slot, key.function, 0, &st),
              0xFFFFFFFFu);
    EXPECT_NE(st, PLX_STATUS_OK);
    // The status output is optional.
    EXPECT_EQ(PlxPci_PciRegisterRead(key.bus, key.slot, key.function, 0x40, nullptr), 0x44332211u);
}

TEST_F(Enumeration, MemoryBarsMapToRealMemoryAndUnmapOnce)
{
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_BAR1_IO), 0);
    PLX_DEVICE_OBJECT dev;
    ASSERT_TRUE(open_device(0, &dev));
    uint8_t *bar0 = map_bar(&dev, 0);
    uint8_t *bar2 = map_bar(&dev, 2);
    ASSERT_NE(bar0, nullptr);
    ASSERT_NE(bar2, nullptr);
    EXPECT_EQ(plxsim_mapped_bars(0), 2);
    bar0[511] = 0x5A; // all 512 bytes are there
    // Reading the byte back through the simulator shows that the mapping is the device's own
    // memory and not a copy.
    EXPECT_EQ(plxsim_bridge_reg8(0, 511), 0x5A);

    void *va = nullptr;
    EXPECT_NE(PlxPci_PciBarMap(&dev, 1, &va), PLX_STATUS_OK); // I/O
    EXPECT_NE(PlxPci_PciBarMap(&dev, 3, &va), PLX_STATUS_OK); // not implemented
    EXPECT_NE(PlxPci_PciBarMap(&dev, 6, &va), PLX_STATUS_OK);
    // va was null before the three refused calls, and none of them stored an address.
    EXPECT_EQ(va, nullptr);

    va = bar2;
    EXPECT_EQ(PlxPci_PciBarUnmap(&dev, &va), PLX_STATUS_OK);
    EXPECT_EQ(va, nullptr);
    // The unmap has cleared va, so the old address is put back to show that a second unmap of it
    // fails.
    va = bar2;
    EXPECT_EQ(PlxPci_PciBarUnmap(&dev, &va), PLX_STATUS_INVALID_ADDR);
    va = bar0 + 4; // not the mapped address
    EXPECT_EQ(PlxPci_PciBarUnmap(&dev, &va), PLX_STATUS_INVALID_ADDR);
    // A null address counts as a missing parameter, which is a different status from an address
    // that is not mapped.
    va = nullptr;
    EXPECT_EQ(PlxPci_PciBarUnmap(&dev, &va), PLX_STATUS_NULL_PARAM);
    // Only the one successful unmap counted; BAR 0 is still mapped after the refused ones.
    EXPECT_EQ(plxsim_mapped_bars(0), 1);
    va = bar0;
    EXPECT_EQ(PlxPci_PciBarUnmap(&dev, &va), PLX_STATUS_OK);
    EXPECT_EQ(plxsim_mapped_bars(0), 0);
}

TEST_F(Enumeration, MapNullSucceedsWithoutAnAddressForThatBarOnly)
{
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 0);
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 1);
    // The arguments are device, BAR and on or off: only BAR 2 of device 1 is affected.
    plxsim_map_null(1, 2, 1);
    PLX_DEVICE_OBJECT a, b;
    ASSERT_TRUE(open_device(0, &a));
    ASSERT_TRUE(open_device(1, &b));
    // Any non-null address will do as a start: the null expected below must then come from the
    // call.
    void *va = &va;
    EXPECT_EQ(PlxPci_PciBarMap(&b, 2, &va), PLX_STATUS_OK);
    EXPECT_EQ(va, nullptr);
    // A map that gave no address is not counted as a mapping.
    EXPECT_EQ(plxsim_mapped_bars(1), 0);
    EXPECT_NE(map_bar(&b, 0), nullptr);
    EXPECT_NE(map_bar(&a, 2), nullptr);
    plxsim_map_null(1, 2, 0);
    EXPECT_NE(map_bar(&b, 2), nullptr);
}

TEST_F(Enumeration, AVariedDescriptionIsAddedAsDescribedAndBadOnesAreRefused)
{
    // A description varied before adding is what gets added.
    plxsim_device_desc desc;
    plxsim_preset_desc(PLXSIM_BRIZEL_9056, &desc);
    // The changed ID must appear in the upper half of the dword at 0x2C, giving 0x908010B5.
    desc.sub_device = 0x9080;
    desc.bars[2].size = 64;
    ASSERT_EQ(plxsim_add_device(&desc), 0);
    EXPECT_EQ(plxsim_config_read(0, 0x2C), 0x908010B5u);
    PLX_DEVICE_OBJECT dev;
    ASSERT_TRUE(open_device(0, &dev));
    PLX_PCI_BAR_PROP prop;
    ASSERT_EQ(PlxPci_PciBarProperties(&dev, 2, &prop), PLX_STATUS_OK);
    EXPECT_EQ(prop.size, 64u);

    // A copy of the description just accepted, so the bus number alone can be the reason for the
    // refusal.
    plxsim_device_desc wild = desc;
    wild.bus = 0xFF; // the key's wildcard cannot be a location
    EXPECT_EQ(plxsim_add_device(&wild), -1);
    EXPECT_EQ(plxsim_add_device(nullptr), -1);
    EXPECT_EQ(plxsim_add_preset(99), -1);
    // The refused additions left the system as it was, with only the first device.
    EXPECT_EQ(plxsim_device_count(), 1);
}

} // namespace
