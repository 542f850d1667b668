/* The PLX API's device calls: version, enumeration, open and close,
 * configuration space and BARs. Every call on a device is first refused if
 * the device is gone, then consults the faults, and ends with its trace
 * entry. */
#include <cstring>

#include "sim/sim_playback.h"
#include "sim/sim_state.h"

// Implements the device calls of the PLX API on the simulator's device list. A program finds a
// device by key, opens it to get an object, and uses that object to query, map and unmap BARs
// until it closes it; configuration reads go by location instead. Each exported call holds the
// simulator's lock throughout and does its real work only when no injected fault or refusal has
// already decided the status. A device index of -1 stands for no device.
static bool key_matches(const PLX_DEVICE_KEY *key, const plxsim_device_desc &d)
{
    return (key->bus == 0xFF || key->bus == d.bus) && (key->slot == 0xFF || key->slot == d.slot) &&
           (key->function == 0xFF || key->function == d.function);
}

PLX_STATUS sim_model_api_version(uint8_t *major, uint8_t *minor, uint8_t *revision)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->sync);
    PLX_STATUS st;
    uint32_t v = 0;
    if (!sim_fault_hit(S, PLXSIM_API_VERSION, PLXSIM_ANY_DEVICE, &st)) {
        if (!major || !minor || !revision) {
            st = PLX_STATUS_NULL_PARAM;
        } else {
            *major = S->version[0];
            *minor = S->version[1];
            *revision = S->version[2];
            v = (uint32_t)S->version[0] << 16 | (uint32_t)S->version[1] << 8 | S->version[2];
            st = PLX_STATUS_OK;
        }
    }
    sim_trace(S, PLXSIM_API_VERSION, -1, st, v, 0);
    return st;
}

static PLX_STATUS find_locked(sim_state *S, PLX_DEVICE_KEY *key, uint16_t index, int *found)
{
    if (!S->driver_present)
        return PLX_STATUS_NO_DRIVER;
    if (!key)
        return PLX_STATUS_NULL_PARAM;
    int seen = 0;
    for (int i = 0; i < sim_device_count(S); i++) {
        const plxsim_device_desc &d = S->slots[i]->desc;
        if (S->slots[i]->removed || !key_matches(key, d) || seen++ != index)
            continue;
        key->bus = d.bus;
        key->slot = d.slot;
        key->function = d.function;
        *found = i;
        return PLX_STATUS_OK;
    }
    return PLX_STATUS_INVALID_OBJECT;
}

PLX_STATUS sim_model_device_find(PLX_DEVICE_KEY *key, uint16_t index)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->sync);
    PLX_STATUS st;
    int found = -1;
    /* A per-device fault on device N hits the find of index N. */
    if (!sim_fault_hit(S, PLXSIM_DEVICE_FIND, index, &st))
        st = find_locked(S, key, index, &found);
    sim_trace(S, PLXSIM_DEVICE_FIND, found, st, index, 0);
    return st;
}

static PLX_STATUS open_locked(sim_state *S, int d, PLX_DEVICE_OBJECT *dev)
{
    if (!S->driver_present)
        return PLX_STATUS_NO_DRIVER;
    if (d < 0)
        return PLX_STATUS_INVALID_OBJECT;
    uint32_t id = S->next_id++;
    S->slots[d]->objects.push_back(sim_object{id, false});
    memset(dev, 0, sizeof *dev);
    dev->kit[0] = SIM_OBJECT_MAGIC;
    dev->kit[1] = id;
    dev->kit[2] = (uint32_t)d;
    return PLX_STATUS_OK;
}

PLX_STATUS sim_model_device_open(PLX_DEVICE_KEY *key, PLX_DEVICE_OBJECT *dev)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->sync);
    int at = key ? sim_device_at_locked(S, key->bus, key->slot, key->function) : -1;
    sim_plx_call c(PLXSIM_DEVICE_OPEN, S, at);
    if (c.runs())
        c.st = (!key || !dev) ? PLX_STATUS_NULL_PARAM : open_locked(S, c.board.dev, dev);
    uint32_t where = key ? (uint32_t)key->bus << 16 | (uint32_t)key->slot << 8 | key->function : 0;
    return c.end(where, 0);
}

static PLX_STATUS close_locked(sim_state *S, int d, PLX_DEVICE_OBJECT *dev)
{
    if (d < 0)
        return PLX_STATUS_INVALID_OBJECT;
    sim_device *dv = S->slots[d];
    uint32_t id = dev->kit[1];
    for (size_t i = 0; i < dv->objects.size(); i++)
        if (dv->objects[i].id == id) {
            dv->objects.erase(dv->objects.begin() + (long)i);
            break;
        }
    /* Notifications registered through the object go with it; their
     * waiters end as cancelled. */
    for (size_t i = dv->notifies.size(); i-- > 0;)
        if (dv->notifies[i].object == id)
            dv->notifies.erase(dv->notifies.begin() + (long)i);
    sim_sync_wake(dv->sync);
    dev->kit[0] = 0;
    return PLX_STATUS_OK;
}

PLX_STATUS sim_model_device_close(PLX_DEVICE_OBJECT *dev)
{
    sim_plx_call c(PLXSIM_DEVICE_CLOSE, dev);
    if (c.runs())
        c.st = dev ? close_locked(c.S, c.board.dev, dev) : PLX_STATUS_NULL_PARAM;
    return c.end(0, 0);
}

uint32_t sim_model_register_read(uint8_t bus, uint8_t slot, uint8_t function, uint16_t offset,
                                 PLX_STATUS *status)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->sync);
    sim_plx_call c(PLXSIM_PCI_REGISTER_READ, S, sim_device_at_locked(S, bus, slot, function));
    uint32_t v = 0xFFFFFFFFu;
    if (c.runs()) {
        if (!c.board.d) {
            c.st = PLX_STATUS_INVALID_OBJECT;
        } else if (offset > 0xFF) {
            c.st = PLX_STATUS_INVALID_OFFSET;
        } else {
            memcpy(&v, c.board.d->config + (offset & 0xFC), 4);
            c.st = PLX_STATUS_OK;
        }
    }
    if (status)
        *status = c.st;
    c.end(offset, v);
    return v;
}

PLX_STATUS sim_model_bar_properties(PLX_DEVICE_OBJECT *dev, uint8_t bar, PLX_PCI_BAR_PROP *prop)
{
    sim_plx_call c(PLXSIM_PCI_BAR_PROPERTIES, dev);
    uint32_t size = 0;
    if (c.runs()) {
        if (!prop)
            c.st = PLX_STATUS_NULL_PARAM;
        else if (!c.board.d)
            c.st = PLX_STATUS_INVALID_OBJECT;
        else if (bar >= SIM_BAR_COUNT)
            c.st = PLX_STATUS_INVALID_ADDR;
        else {
            size = c.board.d->desc.bars[bar].size;
            memset(prop, 0, sizeof *prop);
            prop->size = size;
            c.st = PLX_STATUS_OK;
        }
    }
    return c.end(bar, size);
}

static PLX_STATUS map_locked(sim_state *S, int d, uint8_t bar, void **va)
{
    if (d < 0)
        return PLX_STATUS_INVALID_OBJECT;
    if (bar >= SIM_BAR_COUNT)
        return PLX_STATUS_INVALID_ADDR;
    sim_device &dv = *S->slots[d];
    if (dv.desc.bars[bar].io)
        return PLX_STATUS_INVALID_ACCESS;
    if (dv.desc.bars[bar].size == 0)
        return PLX_STATUS_INVALID_SIZE;
    if (!dv.mem[bar])
        return PLX_STATUS_INSUFFICIENT_RES;
    if (dv.map_null[bar]) {
        *va = nullptr;
        return PLX_STATUS_OK;
    }
    if (dv.maps[bar]++ == 0) {
        sim_bus_edit e;
        sim_bus_map_locked(e, d, bar, dv.mem[bar], dv.desc.bars[bar].size);
    }
    *va = dv.mem[bar];
    return PLX_STATUS_OK;
}

PLX_STATUS sim_model_bar_map(PLX_DEVICE_OBJECT *dev, uint8_t bar, void **va)
{
    sim_plx_call c(PLXSIM_PCI_BAR_MAP, dev);
    if (c.runs())
        c.st = va ? map_locked(c.S, c.board.dev, bar, va) : PLX_STATUS_NULL_PARAM;
    uint32_t mapped = c.st == PLX_STATUS_OK && va && *va;
    return c.end(bar, mapped);
}

static PLX_STATUS unmap_locked(sim_state *S, int d, void **va, uint32_t *bar)
{
    if (d < 0)
        return PLX_STATUS_INVALID_OBJECT;
    sim_device &dv = *S->slots[d];
    for (int b = 0; b < SIM_BAR_COUNT; b++)
        if (dv.maps[b] > 0 && dv.mem[b] == *va) {
            if (--dv.maps[b] == 0) {
                sim_bus_edit e;
                sim_bus_drop_locked(e, dv.mem[b]);
            }
            *va = nullptr;
            *bar = (uint32_t)b;
            return PLX_STATUS_OK;
        }
    return PLX_STATUS_INVALID_ADDR;
}

PLX_STATUS sim_model_bar_unmap(PLX_DEVICE_OBJECT *dev, void **va)
{
    sim_plx_call c(PLXSIM_PCI_BAR_UNMAP, dev);
    uint32_t bar = 0xFFFFFFFFu;
    if (c.runs())
        c.st = (va && *va) ? unmap_locked(c.S, c.board.dev, va, &bar) : PLX_STATUS_NULL_PARAM;
    return c.end(bar, 0);
}

/* The exported functions: the model, or in playback the script's answers. */

PLX_STATUS PLX_CALL PlxPci_ApiVersion(uint8_t *major, uint8_t *minor, uint8_t *revision)
{
    return sim_playing() ? sim_play_api_version(major, minor, revision)
                         : sim_model_api_version(major, minor, revision);
}

PLX_STATUS PLX_CALL PlxPci_DeviceFind(PLX_DEVICE_KEY *key, uint16_t index)
{
    return sim_playing() ? sim_play_device_find(key, index) : sim_model_device_find(key, index);
}

PLX_STATUS PLX_CALL PlxPci_DeviceOpen(PLX_DEVICE_KEY *key, PLX_DEVICE_OBJECT *dev)
{
    return sim_playing() ? sim_play_device_open(key, dev) : sim_model_device_open(key, dev);
}

PLX_STATUS PLX_CALL PlxPci_DeviceClose(PLX_DEVICE_OBJECT *dev)
{
    return sim_playing() ? sim_play_device_close(dev) : sim_model_device_close(dev);
}

uint32_t PLX_CALL PlxPci_PciRegisterRead(uint8_t bus, uint8_t slot, uint8_t function,
                                         uint16_t offset, PLX_STATUS *status)
{
    return sim_playing() ? sim_play_register_read(bus, slot, function, offset, status)
                         : sim_model_register_read(bus, slot, function, offset, status);
}

PLX_STATUS PLX_CALL PlxPci_PciBarProperties(PLX_DEVICE_OBJECT *dev, uint8_t bar,
                                            PLX_PCI_BAR_PROP *prop)
{
    return sim_playing() ? sim_play_bar_properties(dev, bar, prop)
                         : sim_model_bar_properties(dev, bar, prop);
}

PLX_STATUS PLX_CALL PlxPci_PciBarMap(PLX_DEVICE_OBJECT *dev, uint8_t bar, void **va)
{
    return sim_playing() ? sim_play_bar_map(dev, bar, va) : sim_model_bar_map(dev, bar, va);
}

PLX_STATUS PLX_CALL PlxPci_PciBarUnmap(PLX_DEVICE_OBJECT *dev, void **va)
{
    return sim_playing() ? sim_play_bar_unmap(dev, va) : sim_model_bar_unmap(dev, va);
}
