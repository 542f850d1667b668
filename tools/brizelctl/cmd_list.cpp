// list: the boards found, each with its PCI location (board_place.cpp),
// handle and type.
#include <cstdio>

#include "brizel_qor.h"
#include "brizelctl.h"
#include "pci.h"
#include "tools/plx_platform.h"

namespace {

// Kept until the table is complete, so that run_list can print the reasons for unknown locations
// below it. A row that place() never fills keeps "?" as its location.
struct row {
    int index = 0;
    std::string location = "?";
    std::string why_unknown;
};

// A board's location from its handle; false when the board's reads failed.
bool place(const pci_scan &scan, int h, row *r)
{
    board_place p;
    int st = board_place_find(scan, h, &p);
    if (st < 0) {
        report_failure("BRIZEL_IOCTL_REG_READ of configuration space on board " +
                           std::to_string(r->index),
                       st);
        return false;
    }
    // A place that could not be determined still counts as success: the row is printed, and
    // why_unknown carries the reason to the end of the list.
    r->location = board_location(p);
    r->why_unknown = p.why_unknown;
    return true;
}

// The type variable goes in holding the item to query and comes back holding the answer. Quiet
// output drops the padding and the decimal form of the handle.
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
        // Only the board this session has open can be read without a new handle. For a board held
        // elsewhere the location stays "?", and the row is still listed and counted.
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
    // The close runs whether or not the board could be read. A failure from the reads takes
    // precedence, and a close failure is reported only when there was none.
    int rc = place(scan, h, &r) ? list_one(s, r, h) : EXIT_LIBRARY;
    int closed = brizel_qor_close(h);
    if (rc == EXIT_OK && closed < 0)
        return report_failure("close board " + std::to_string(index), closed);
    rows->push_back(r);
    return rc;
}

} // namespace

// The walk ends at the first index without a board or at BRIZEL_MAX_BOARDS. A failure on one board
// ends the whole command with that code, so the boards after it are not listed.
int run_list(session *s)
{
    pci_scan scan;
    pci_scan_run(&scan);
    // An incomplete scan is only a warning, since handles and types can be listed without it.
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
    // After an incomplete scan the warning above has already given the common cause, so the
    // reasons for single boards are left out.
    for (const row &r : rows)
        if (!r.why_unknown.empty() && scan.end == scan_end::complete)
            printf("board %d: location not known: %s\n", r.index, r.why_unknown.c_str());
    printf("%u board%s\n", (unsigned)rows.size(), rows.size() == 1 ? "" : "s");
    plx_platform_print();
    return EXIT_OK;
}
