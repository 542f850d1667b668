// list: the boards found, each with its PCI location, handle and type.
//
// The library's exports give no location, so each board is matched to the
// PLX driver's devices by what both can read: the board's configuration
// space through the register IOCTL, each device's through the PLX API; the
// IDs, the six BAR registers and the subsystem. BARs that are assigned hold
// bus addresses that no two devices share, so one device matches. Where
// several match (devices alike, BARs without addresses), the location is
// not known rather than guessed from the order, and a line names them.
#include <cstdio>

#include "brizel_qor.h"
#include "brizelctl.h"
#include "pci.h"
#include "tools/plx_platform.h"

namespace {

const char *const UNKNOWN = "?";

int board_config(int h, pci_config *c)
{
    auto read = [h](uint16_t offset, uint32_t *value) {
        reg_req r = {BRIZEL_REG_DEF(BRIZEL_SPACE_PCI_CFG, 4, offset), 0, 0};
        int st = brizel_qor_ioctl(h, BRIZEL_IOCTL_REG_READ, &r);
        *value = r.value;
        return st < 0 ? st : 0;
    };
    return pci_config_read(read, c);
}

// The location of the one device that reads as the board does; else "?" and why not.
std::string locate(const pci_scan &scan, const pci_config &c, std::string *why)
{
    std::vector<std::string> alike;
    for (const pci_device &d : scan.devices)
        if (d.read_status == 0 && d.config == c)
            alike.push_back(pci_location(d));
    if (alike.size() == 1)
        return alike.front();
    if (alike.empty()) {
        *why = "no PCI device that the PLX driver reports reads its IDs and BARs";
    } else {
        for (size_t i = 0; i < alike.size(); i++)
            *why += (i == 0 ? "" : i + 1 == alike.size() ? " and " : ", ") + alike[i];
        *why += " read the same IDs and BARs";
    }
    return UNKNOWN;
}

struct row {
    int index = 0;
    std::string location = UNKNOWN;
    std::string why_unknown;
};

// A board's location from its handle; false when the board's reads failed.
bool place(const pci_scan &scan, int h, row *r)
{
    pci_config c;
    int st = board_config(h, &c);
    if (st < 0) {
        report_failure("BRIZEL_IOCTL_REG_READ of configuration space on board " +
                           std::to_string(r->index),
                       st);
        return false;
    }
    r->location = locate(scan, c, &r->why_unknown);
    return true;
}

int list_one(session *s, const row &r, int h)
{
    int32_t type = BRIZEL_QUERY_BOARD_TYPE;
    int st = brizel_qor_ioctl(h, BRIZEL_IOCTL_QUERY, &type);
    std::string board = "board " + std::to_string(r.index);
    if (st < 0)
        return report_failure("BRIZEL_IOCTL_QUERY on " + board, st);
    std::string handle = hex((uint32_t)h, 4);
    if (s->g.quiet)
        printf("%d %s %s %s\n", r.index, r.location.c_str(), handle.c_str(),
               hex((uint32_t)type, 2).c_str());
    else
        printf("%-6d %-9s %-16s %s\n", r.index, r.location.c_str(),
               (handle + " (" + std::to_string(h) + ")").c_str(), hex((uint32_t)type, 2).c_str());
    return EXIT_OK;
}

// Opened shared for the row and closed again; a board that this invocation
// holds unshared is busy, and is read through the invocation's own handle.
int list_index(session *s, const pci_scan &scan, int index, int h, std::vector<row> *rows)
{
    row r;
    r.index = index;
    if (h == BRIZEL_E_BUSY) {
        bool own = s->board_open && s->g.board_index == index;
        if (own && !place(scan, s->handle, &r))
            return EXIT_LIBRARY;
        printf(s->g.quiet ? "%d %s busy\n" : "%-6d %-9s busy: open without sharing\n", index,
               r.location.c_str());
        rows->push_back(r);
        return EXIT_OK;
    }
    if (h < 0)
        return report_failure("open board " + std::to_string(index), h);
    int rc = place(scan, h, &r) ? list_one(s, r, h) : EXIT_LIBRARY;
    int closed = brizel_qor_close(h);
    if (rc == EXIT_OK && closed < 0)
        return report_failure("close board " + std::to_string(index), closed);
    rows->push_back(r);
    return rc;
}

} // namespace

int run_list(session *s)
{
    pci_scan scan;
    pci_scan_run(&scan);
    if (scan.end != scan_end::complete)
        fprintf(stderr, "brizelctl: the PLX driver did not list its devices (status %d): "
                        "locations not known\n",
                scan.status);
    if (!s->g.quiet)
        printf("%-6s %-9s %-16s %s\n", "index", "location", "handle", "type");
    std::vector<row> rows;
    for (int index = 0; index < BRIZEL_MAX_BOARDS; index++) {
        int h = brizel_qor_open(index, 1, 1);
        // Boards fill the registry from slot 0 without gaps.
        if (h == BRIZEL_E_NODEV)
            break;
        int rc = list_index(s, scan, index, h, &rows);
        if (rc != EXIT_OK)
            return rc;
    }
    if (s->g.quiet)
        return EXIT_OK;
    for (const row &r : rows)
        if (!r.why_unknown.empty() && scan.end == scan_end::complete)
            printf("board %d: location not known: %s\n", r.index, r.why_unknown.c_str());
    printf("%u board%s\n", (unsigned)rows.size(), rows.size() == 1 ? "" : "s");
    plx_platform_print();
    return EXIT_OK;
}
