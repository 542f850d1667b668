// A board's place on the PLX driver's bus, found by what both sides read: the
// board's configuration space through the register IOCTL, each device's
// through the PLX API. Where several devices read alike (devices alike, BARs
// without addresses) the place is not known rather than guessed from the order.
#include "brizel_qor.h"
#include "pci.h"

int board_place_find(const pci_scan &scan, int handle, board_place *p)
{
    auto read = [handle](uint16_t offset, uint32_t *value) {
        reg_req r = {BRIZEL_REG_DEF(BRIZEL_SPACE_PCI_CFG, 4, offset), 0, 0};
        int st = brizel_qor_ioctl(handle, BRIZEL_IOCTL_REG_READ, &r);
        *value = r.value;
        return st < 0 ? st : 0;
    };
    *p = board_place();
    int st = pci_config_read(read, &p->config);
    if (st < 0)
        return st;
    std::vector<const pci_device *> alike;
    for (const pci_device &d : scan.devices)
        if (d.read_status == 0 && d.config == p->config)
            alike.push_back(&d);
    if (alike.size() == 1) {
        p->device = alike.front();
    } else if (alike.empty()) {
        p->why_unknown = "no PCI device that the PLX driver reports reads its IDs and BARs";
    } else {
        for (size_t i = 0; i < alike.size(); i++)
            p->why_unknown += (i == 0 ? "" : i + 1 == alike.size() ? " and " : ", ") +
                              pci_location(*alike[i]);
        p->why_unknown += " read the same IDs and BARs";
        p->alike = alike;
    }
    return 0;
}

std::string board_location(const board_place &p)
{
    return p.device ? pci_location(*p.device) : "?";
}
