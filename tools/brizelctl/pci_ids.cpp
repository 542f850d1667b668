// A device's IDs against the rows that make a BRIZEL board, matched as the
// library's identification matches them, so that the tool's reason is the
// library's: the vendor and device IDs pick the rows, the subsystem decides.
#include <cstdio>

#include "board/ids.h"
#include "pci.h"

namespace {

// The subsystem fields are wider than the 16-bit IDs they are compared with, so that -1 can mean
// "any" without colliding with a real ID: 0xFFFF stays 65535 here and matches only itself.
struct id_row {
    uint16_t vendor, device;
    int32_t sub_vendor, sub_device; // -1: any
};

// BRIZEL_ID_ROWS applies the macro it is given to each of its rows; this one turns a row into an
// initializer, and its trailing comma separates it from the next.
#define TOOL_ID_ROW(vendor, device, sub_vendor, sub_device) \
    {vendor, device, sub_vendor, sub_device},
const id_row k_rows[] = {BRIZEL_ID_ROWS(TOOL_ID_ROW)};
#undef TOOL_ID_ROW

uint16_t vendor(const pci_config &c) { return (uint16_t)(c.ids & 0xFFFF); }
uint16_t device(const pci_config &c) { return (uint16_t)(c.ids >> 16); }
uint16_t sub_vendor(const pci_config &c) { return (uint16_t)(c.subsystem & 0xFFFF); }
uint16_t sub_device(const pci_config &c) { return (uint16_t)(c.subsystem >> 16); }

bool same_bridge(const id_row &r, const pci_config &c)
{
    return r.vendor == vendor(c) && r.device == device(c);
}

bool same_subsystem(const id_row &r, const pci_config &c)
{
    return (r.sub_vendor == -1 || r.sub_vendor == sub_vendor(c)) &&
           (r.sub_device == -1 || r.sub_device == sub_device(c));
}

std::string id(int32_t value)
{
    if (value == -1)
        return "any";
    char buf[16];
    snprintf(buf, sizeof buf, "%04X", (unsigned)value);
    return buf;
}

std::string pair(int32_t a, int32_t b)
{
    return id(a) + ":" + id(b);
}

// "A", "A or B", "A, B or C"
std::string listed(const std::vector<std::string> &items)
{
    std::string text;
    for (size_t i = 0; i < items.size(); i++)
        text += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
    return text;
}

void add_once(std::vector<std::string> *items, const std::string &item)
{
    for (const std::string &e : *items)
        if (e == item)
            return;
    items->push_back(item);
}

} // namespace

std::string pci_id_pair(uint32_t dword)
{
    // Each half is at most 0xFFFF, so it never becomes -1 and prints as "any". The low half comes
    // first: 0x56781234 gives "1234:5678".
    return pair((int32_t)(dword & 0xFFFF), (int32_t)(dword >> 16));
}

pci_match pci_identify(const pci_config &c)
{
    bool bridge = false;
    for (const id_row &r : k_rows) {
        if (!same_bridge(r, c))
            continue;
        if (same_subsystem(r, c))
            return pci_match::board;
        // A wrong subsystem does not end the search, since a later row may have the same bridge
        // with the subsystem that fits.
        bridge = true;
    }
    return bridge ? pci_match::other_subsystem : pci_match::other_bridge;
}

std::string pci_expected_subsystem(const pci_config &c)
{
    std::vector<std::string> expected;
    for (const id_row &r : k_rows)
        if (same_bridge(r, c))
            add_once(&expected, pair(r.sub_vendor, r.sub_device));
    return listed(expected);
}

std::string pci_why_not(const pci_config &c)
{
    std::vector<std::string> expected;
    switch (pci_identify(c)) {
    case pci_match::board:
        return "";
    case pci_match::other_subsystem:
        return "not a BRIZEL board: subsystem " + pci_id_pair(c.subsystem) + ", expected " +
               pci_expected_subsystem(c) + " for device " + pci_id_pair(c.ids) +
               "; the board's configuration EEPROM sets the subsystem ID";
    case pci_match::other_bridge:
        for (const id_row &r : k_rows)
            add_once(&expected, pair(r.vendor, r.device));
        return "not a supported bridge: device " + pci_id_pair(c.ids) + ", expected " +
               listed(expected);
    }
    return "";
}
