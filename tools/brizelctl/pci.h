// brizelctl: the PCI devices as the PLX driver lists them, read through the
// PLX API that the library is bound to, and what makes one a BRIZEL board.
#ifndef BRIZELCTL_PCI_H
#define BRIZELCTL_PCI_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum { PCI_BARS = 6 };

// The configuration registers that tell devices apart: IDs, BARs, subsystem.
struct pci_config {
    uint32_t ids = 0;       // 0x00: vendor in bits 0..15, device in bits 16..31
    uint32_t bars[PCI_BARS] = {};
    uint32_t subsystem = 0; // 0x2C: subsystem vendor, subsystem device
    bool operator==(const pci_config &) const = default;
};

// Reads them through read(offset, &value), which returns 0 or a status; the
// first failure ends it and is the result. Both readers, the PLX API's and
// the library's register IOCTL, go through this one order.
template <typename Read> int pci_config_read(Read read, pci_config *c)
{
    int st = read(0x00, &c->ids);
    for (int bar = 0; st == 0 && bar < PCI_BARS; bar++)
        st = read((uint16_t)(0x10 + 4 * bar), &c->bars[bar]);
    return st == 0 ? read(0x2C, &c->subsystem) : st;
}

struct pci_device {
    unsigned index = 0; // in the PLX driver's enumeration, as the library's log counts
    uint8_t bus = 0, slot = 0, function = 0;
    pci_config config;
    int read_status = 0; // the PLX status of a failed configuration read, else 0
};

// How a walk of the PLX driver's devices ended. Only a complete walk has
// every device; the PLX API is not asked for devices unless it is the one
// version the library takes, since another may lay its records out otherwise.
enum class scan_end {
    complete,
    version_unavailable, // PlxPci_ApiVersion failed
    version_other,       // not the version the library takes
    no_driver,           // the PLX driver is not loaded
    find_failed,         // a find failed with another status
};

struct pci_scan {
    std::vector<pci_device> devices;
    scan_end end = scan_end::complete;
    int status = 0; // the PLX status that ended a walk that is not complete
};

void pci_scan_run(pci_scan *scan);
// The six BAR sizes through the PLX API, as the library gets them; 0, or the
// PLX status of the call that failed.
int pci_bar_sizes(const pci_device &d, uint32_t sizes[PCI_BARS]);
std::string pci_location(const pci_device &d); // "BB:SS.F", as lspci prints it

// A BAR as its register and the PLX API's size tell it.
enum class bar_kind { none, memory, io };
struct bar_view {
    bar_kind kind = bar_kind::none;
    uint32_t address = 0;
    bool size_known = false;
    uint32_t size = 0;
};
// sizes: the PLX API's, or null where they are not known.
bar_view pci_bar_view(const pci_config &c, const uint32_t *sizes, int bar);
// "BAR2: memory, 32 bytes, at 0xF0008000"; size_unknown stands for the size where it is not known.
std::string bar_text(int bar, const bar_view &b, const std::string &size_unknown);
const char *bar_kind_name(bar_kind k);
std::string pci_id_pair(uint32_t dword);        // "VVVV:DDDD" of the IDs or the subsystem

// What the library's identification makes of a device's IDs.
enum class pci_match { board, other_subsystem, other_bridge };
pci_match pci_identify(const pci_config &c);
// Why a device is not a board: the IDs found and the ones a board has; "" for a board.
std::string pci_why_not(const pci_config &c);
// The subsystem IDs that a board of this bridge has: "10B5:3471", "A or B".
std::string pci_expected_subsystem(const pci_config &c);

// A board among the PLX driver's devices. The library's exports give no
// location, so the board is the one device that reads as its configuration
// space does through the library; BARs that are assigned hold bus addresses
// that no two devices share.
struct board_place {
    pci_config config;                  // read through the library
    const pci_device *device = nullptr; // in the scan; null when not known
    std::vector<const pci_device *> alike; // the devices it may be, when several read alike
    std::string why_unknown;
};

// 0, or the library's status of the configuration read that failed.
int board_place_find(const pci_scan &scan, int handle, board_place *p);
std::string board_location(const board_place &p); // "?" when not known

// "index N, at BB:SS.F: VVVV:DDDD, subsystem SSSS:TTTT", or why its IDs are not known.
std::string pci_device_heading(const pci_device &d);

#endif
