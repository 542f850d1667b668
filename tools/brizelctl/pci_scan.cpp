// The walk of the PLX driver's devices, as the library's load makes it: a key
// of all 0xFF bytes and one index after the other, until there is none.
#include <cstdio>
#include <cstring>

#include "brizelctl.h"
#include "pci.h"
#include "plx/plx_api.h"

namespace {

// The PLX API version the library takes (its load refuses any other).
const uint8_t k_api_version[3] = {PLX_API_MAJOR, PLX_API_MINOR, PLX_API_REVISION};

// Turns the PLX call, which returns the value and reports its status through a pointer, into the
// 0-or-status form that pci_config_read expects of its reader.
int plx_config_read(const pci_device &d, uint16_t offset, uint32_t *value)
{
    PLX_STATUS st = PLX_STATUS_OK;
    *value = PlxPci_PciRegisterRead(d.bus, d.slot, d.function, offset, &st);
    return st == PLX_STATUS_OK ? 0 : (int)st;
}

bool version_check(pci_scan *scan)
{
    uint8_t v[3] = {0, 0, 0};
    PLX_STATUS st = PlxPci_ApiVersion(&v[0], &v[1], &v[2]);
    if (st != PLX_STATUS_OK) {
        scan->end = scan_end::version_unavailable;
        scan->status = (int)st;
        return false;
    }
    // All three numbers must match; a differing revision alone already ends the scan before any
    // device is asked for.
    if (memcmp(v, k_api_version, sizeof v) != 0) {
        scan->end = scan_end::version_other;
        scan->status = PLX_STATUS_VER_MISMATCH;
        return false;
    }
    return true;
}

} // namespace

void pci_scan_run(pci_scan *scan)
{
    *scan = pci_scan();
    if (!version_check(scan))
        return;
    for (uint16_t index = 0;; index++) {
        PLX_DEVICE_KEY key;
        // Refilled on every pass, because a find writes the device it found into the key, and the
        // next search would otherwise be narrowed to that device.
        memset(&key, 0xFF, sizeof key);
        PLX_STATUS st = PlxPci_DeviceFind(&key, index);
        // Running past the last device is the normal end, so end stays complete and status 0.
        if (st == PLX_STATUS_INVALID_OBJECT)
            return;
        if (st != PLX_STATUS_OK) {
            // The devices found before the failure stay in the list.
            scan->end = st == PLX_STATUS_NO_DRIVER ? scan_end::no_driver : scan_end::find_failed;
            scan->status = (int)st;
            return;
        }
        pci_device d;
        d.index = index;
        d.bus = key.bus;
        d.slot = key.slot;
        d.function = key.function;
        // A device whose read fails is still listed, with the status kept; registers after the
        // failed one stay 0.
        d.read_status = pci_config_read(
            [&d](uint16_t offset, uint32_t *value) { return plx_config_read(d, offset, value); },
            &d.config);
        scan->devices.push_back(d);
    }
}

std::string pci_location(const pci_device &d)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%02X:%02X.%X", d.bus, d.slot, d.function);
    return buf;
}

int pci_bar_sizes(const pci_device &d, uint32_t sizes[PCI_BARS])
{
    PLX_DEVICE_KEY key;
    memset(&key, 0xFF, sizeof key);
    // Looks the device up again by its index, so the result is for the same device only while the
    // enumeration is as it was at the scan.
    PLX_STATUS st = PlxPci_DeviceFind(&key, (uint16_t)d.index);
    PLX_DEVICE_OBJECT dev;
    memset(&dev, 0, sizeof dev);
    if (st == PLX_STATUS_OK)
        st = PlxPci_DeviceOpen(&key, &dev);
    if (st != PLX_STATUS_OK)
        return (int)st;
    // When a BAR fails, the entries after it are left unwritten, so sizes is complete only if the
    // result is 0.
    for (uint8_t bar = 0; st == PLX_STATUS_OK && bar < PCI_BARS; bar++) {
        PLX_PCI_BAR_PROP prop;
        memset(&prop, 0, sizeof prop);
        st = PlxPci_PciBarProperties(&dev, bar, &prop);
        sizes[bar] = prop.size;
    }
    // Closes the device after a failed BAR query too; the earlier failure is then the one
    // reported, and a failed close counts only if all else succeeded.
    PLX_STATUS closed = PlxPci_DeviceClose(&dev);
    if (st == PLX_STATUS_OK)
        st = closed;
    return st == PLX_STATUS_OK ? 0 : (int)st;
}

bar_view pci_bar_view(const pci_config &c, const uint32_t *sizes, int bar)
{
    bar_view b;
    uint32_t reg = c.bars[bar];
    b.size_known = sizes != nullptr;
    b.size = sizes ? sizes[bar] : 0;
    if (reg == 0 && b.size == 0)
        return b;
    b.kind = (reg & 1u) ? bar_kind::io : bar_kind::memory;
    b.address = b.kind == bar_kind::io ? reg & ~0x3u : reg & ~0xFu;
    return b;
}

const char *bar_kind_name(bar_kind k)
{
    return k == bar_kind::io ? "I/O" : k == bar_kind::memory ? "memory" : "none";
}

std::string bar_text(int bar, const bar_view &b, const std::string &size_unknown)
{
    std::string head = "BAR" + std::to_string(bar) + ": ";
    if (b.kind == bar_kind::none)
        return head + "none";
    std::string size = b.size_known ? std::to_string(b.size) + " bytes" : size_unknown;
    return head + bar_kind_name(b.kind) + ", " + size + ", at " + hex(b.address, 8);
}
