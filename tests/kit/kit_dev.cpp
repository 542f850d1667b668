/* The PLX API's device calls on the kit's one board: version, find, open and
 * close, configuration space, BAR properties and mappings. */
#include <string.h>

#include "tests/kit/kit_state.h"

// The one state behind both the PLX calls and the control API, to be touched only with the kit's
// lock held.
kit_state kit;

static const uint32_t bar_sizes[KIT_BARS] = {BAREKIT_BAR0_SIZE, 0, BAREKIT_BAR2_SIZE, 0, 0, 0};
/* The kit's own byte of the keys it hands out, which the library only passes
 * back: an open of a key that no find returned is refused. */
static const uint8_t key_mark = 0x5A;

// Size 0 stands for a BAR the board lacks and for a number out of range, so callers use it as
// their validity test before indexing kit.bars.
uint32_t kit_bar_size(int bar) { return bar >= 0 && bar < KIT_BARS ? bar_sizes[bar] : 0; }

// Hands the status back so that a caller can count the refusal and return in one statement. Full
// tables and the end of an enumeration do not come through here, as they are no fault of the
// arguments.
PLX_STATUS kit_refuse_locked(PLX_STATUS status)
{
    kit.refused++;
    kit_wake_all();
    return status;
}

// Returns the index in kit.objects, or -1. The match is by id and not by slot, so a copy of a
// closed object's record stays invalid after its slot is given to a new object. Id 0 is turned
// away first because it would match a free slot.
int kit_object_locked(const PLX_DEVICE_OBJECT *dev)
{
    if (!dev || dev->kit[0] != KIT_OBJECT_MAGIC || dev->kit[1] == 0)
        return -1;
    for (int i = 0; i < KIT_OBJECTS; i++)
        if (kit.objects[i] == dev->kit[1])
            return i;
    return -1;
}

static bool at_board(uint8_t bus, uint8_t slot, uint8_t function)
{
    return bus == BAREKIT_BUS && slot == BAREKIT_SLOT && function == BAREKIT_FUNCTION;
}

/* Configuration space: the IDs, the BAR registers and little else. */
static uint32_t config_dword(uint16_t offset)
{
    switch (offset) {
    case 0x00: return 0x905610B5u;         /* device, vendor */
    case 0x04: return 0x02900007u;         /* status, command */
    case 0x08: return 0x068000ACu;         /* class: other bridge; revision */
    case 0x0C: return 0x00002008u;         /* latency timer, cache line */
    case 0x10: return BAREKIT_BAR0_ADDR;   /* memory, 32-bit, not prefetchable */
    case 0x18: return BAREKIT_BAR2_ADDR;
    case 0x2C: return 0x347110B5u;         /* subsystem, subsystem vendor */
    case 0x3C: return 0x0000010Bu;         /* interrupt pin A, line 11 */
    default: return 0;
    }
}

PLX_STATUS PLX_CALL PlxPci_ApiVersion(uint8_t *major, uint8_t *minor, uint8_t *revision)
{
    kit_call call(BAREKIT_API_VERSION);
    if (!major || !minor || !revision)
        return kit_refuse_locked(PLX_STATUS_NULL_PARAM);
    *major = 7;
    *minor = 2;
    *revision = 5;
    return PLX_STATUS_OK;
}

PLX_STATUS PLX_CALL PlxPci_DeviceFind(PLX_DEVICE_KEY *key, uint16_t index)
{
    kit_call call(BAREKIT_DEVICE_FIND);
    if (!key)
        return kit_refuse_locked(PLX_STATUS_NULL_PARAM);
    // 0xFF in a field matches anything, so a key with all three at 0xFF finds the board at index
    // 0.
    bool matches = (key->bus == 0xFF || key->bus == BAREKIT_BUS) &&
                   (key->slot == 0xFF || key->slot == BAREKIT_SLOT) &&
                   (key->function == 0xFF || key->function == BAREKIT_FUNCTION);
    /* No device at this index: the end of an enumeration, no refusal. */
    if (!matches || index != 0)
        return PLX_STATUS_INVALID_OBJECT;
    // The key is rebuilt from nothing: wildcards give way to the real location, which
    // PlxPci_DeviceOpen insists on.
    memset(key, 0, sizeof *key);
    key->kit0[0] = key_mark;
    key->bus = BAREKIT_BUS;
    key->slot = BAREKIT_SLOT;
    key->function = BAREKIT_FUNCTION;
    return PLX_STATUS_OK;
}

PLX_STATUS PLX_CALL PlxPci_DeviceOpen(PLX_DEVICE_KEY *key, PLX_DEVICE_OBJECT *dev)
{
    kit_call call(BAREKIT_DEVICE_OPEN);
    if (!key || !dev)
        return kit_refuse_locked(PLX_STATUS_NULL_PARAM);
    if (!at_board(key->bus, key->slot, key->function) || key->kit0[0] != key_mark)
        return kit_refuse_locked(PLX_STATUS_INVALID_OBJECT);
    for (int i = 0; i < KIT_OBJECTS; i++) {
        if (kit.objects[i] != 0)
            continue;
        // The counter is raised before use, which keeps 0 for free slots, and notifications draw
        // from it too.
        kit.objects[i] = ++kit.next_id;
        memset(dev, 0, sizeof *dev);
        dev->kit[0] = KIT_OBJECT_MAGIC;
        dev->kit[1] = kit.objects[i];
        kit_wake_all();
        return PLX_STATUS_OK;
    }
    return PLX_STATUS_INSUFFICIENT_RES;
}

PLX_STATUS PLX_CALL PlxPci_DeviceClose(PLX_DEVICE_OBJECT *dev)
{
    kit_call call(BAREKIT_DEVICE_CLOSE);
    int o = kit_object_locked(dev);
    if (o < 0)
        return kit_refuse_locked(PLX_STATUS_INVALID_OBJECT);
    // Mappings and notifications refer to their owner by this id, not by the slot index.
    uint32_t id = kit.objects[o];
    /* What was made through the object goes with it: its mappings, and its
     * notifications, whose waits end as cancelled. */
    for (int m = 0; m < KIT_MAPPINGS; m++)
        if (kit.mappings[m].object == id)
            kit_unmap_locked(m);
    for (kit_notify &n : kit.notifies)
        if (n.id != 0 && n.object == id)
            n = kit_notify{};
    kit.objects[o] = 0;
    // Clearing the magic makes a second close through the same record a refusal.
    dev->kit[0] = 0;
    // Waits blocked on the removed notifications wake here, find them gone and return as
    // cancelled.
    kit_wake_all();
    return PLX_STATUS_OK;
}

uint32_t PLX_CALL PlxPci_PciRegisterRead(uint8_t bus, uint8_t slot, uint8_t function,
                                         uint16_t offset, PLX_STATUS *status)
{
    kit_call call(BAREKIT_PCI_REGISTER_READ);
    PLX_STATUS st = PLX_STATUS_OK;
    // A failed read yields all ones, as a PCI configuration read with no device answering does.
    uint32_t value = 0xFFFFFFFFu;
    if (!at_board(bus, slot, function))
        st = kit_refuse_locked(PLX_STATUS_INVALID_OBJECT);
    else if (offset > 0xFC || (offset & 3) != 0)
        st = kit_refuse_locked(PLX_STATUS_INVALID_OFFSET);
    else
        value = config_dword(offset);
    if (status)
        *status = st;
    return value;
}

PLX_STATUS PLX_CALL PlxPci_PciBarProperties(PLX_DEVICE_OBJECT *dev, uint8_t bar,
                                            PLX_PCI_BAR_PROP *prop)
{
    kit_call call(BAREKIT_PCI_BAR_PROPERTIES);
    if (!prop)
        return kit_refuse_locked(PLX_STATUS_NULL_PARAM);
    if (kit_object_locked(dev) < 0)
        return kit_refuse_locked(PLX_STATUS_INVALID_OBJECT);
    if (bar >= KIT_BARS)
        return kit_refuse_locked(PLX_STATUS_INVALID_DATA);
    memset(prop, 0, sizeof *prop);
    // A BAR the board lacks is reported with size 0 and status OK, whereas PlxPci_PciBarMap
    // refuses it.
    prop->size = kit_bar_size(bar);
    return PLX_STATUS_OK;
}

static int mapping_slot_locked(void)
{
    for (int m = 0; m < KIT_MAPPINGS; m++)
        if (kit.mappings[m].object == 0)
            return m;
    return -1;
}

PLX_STATUS PLX_CALL PlxPci_PciBarMap(PLX_DEVICE_OBJECT *dev, uint8_t bar, void **va)
{
    kit_call call(BAREKIT_PCI_BAR_MAP);
    if (!va)
        return kit_refuse_locked(PLX_STATUS_NULL_PARAM);
    int o = kit_object_locked(dev);
    if (o < 0)
        return kit_refuse_locked(PLX_STATUS_INVALID_OBJECT);
    uint32_t size = kit_bar_size(bar);
    if (size == 0)
        return kit_refuse_locked(PLX_STATUS_INVALID_ADDR);
    // The free slot is found before the page is allocated, so running out of slots leaves nothing
    // to undo.
    int m = mapping_slot_locked();
    if (m < 0)
        return PLX_STATUS_INSUFFICIENT_RES;
    kit_bar &b = kit.bars[bar];
    // Only the first mapping of a BAR makes the page; later ones, from whichever object, get the
    // same address and raise the count.
    if (!b.page) {
        b.page = kit_guarded_page();
        if (!b.page)
            return PLX_STATUS_INSUFFICIENT_RES;
        uint32_t page = kit_page_size();
        memset(b.page, BAREKIT_PAGE_FILL, page);
        // The BAR is placed at the end of the page so that an access past its last byte hits the
        // inaccessible page behind. With 4096-byte pages, the 512-byte BAR 0 starts at byte 3584.
        b.mem = b.page + page - size;
        memcpy(b.mem, b.image, size);
    }
    b.maps++;
    kit.mappings[m] = kit_mapping{kit.objects[o], bar};
    *va = b.mem;
    kit_wake_all();
    return PLX_STATUS_OK;
}

// Expects the lock held and m to be a slot in use. The BAR number is read before the slot is
// cleared, since the slot is where it is kept.
void kit_unmap_locked(int m)
{
    int bar = kit.mappings[m].bar;
    kit_bar &b = kit.bars[bar];
    kit.mappings[m] = kit_mapping{};
    if (--b.maps == 0) {
        // The last unmapping saves the contents before the page is freed, so the next mapping and
        // the control API still see them.
        memcpy(b.image, b.mem, kit_bar_size(bar));
        kit_guarded_free(b.page);
        b.page = nullptr;
        b.mem = nullptr;
    }
    kit_wake_all();
}

PLX_STATUS PLX_CALL PlxPci_PciBarUnmap(PLX_DEVICE_OBJECT *dev, void **va)
{
    kit_call call(BAREKIT_PCI_BAR_UNMAP);
    if (!va)
        return kit_refuse_locked(PLX_STATUS_NULL_PARAM);
    int o = kit_object_locked(dev);
    if (o < 0)
        return kit_refuse_locked(PLX_STATUS_INVALID_OBJECT);
    for (int m = 0; m < KIT_MAPPINGS; m++) {
        const kit_mapping &map = kit.mappings[m];
        // Objects share the address of a BAR, so the owner's id must match as well: an object
        // cannot undo another's mapping. If it mapped the BAR twice, each call removes one
        // mapping.
        if (map.object == kit.objects[o] && *va && kit.bars[map.bar].mem == *va) {
            kit_unmap_locked(m);
            *va = nullptr;
            return PLX_STATUS_OK;
        }
    }
    return kit_refuse_locked(PLX_STATUS_INVALID_ADDR);
}
