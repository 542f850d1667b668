// info and list: the information device, and the boards found.
#include <cstdio>

#include "brizel_qor.h"
#include "brizelctl.h"
#include "tools/plx_platform.h"

int run_info(session *s)
{
    int h = brizel_qor_open(BRIZEL_INFO_INDEX, 0, 1);
    if (h < 0)
        return report_failure("open information device", h);
    char text[1024] = {};
    int n = brizel_qor_read(h, text, (int)sizeof text);
    int st = brizel_qor_close(h);
    if (n < 0)
        return report_failure("read information device", n);
    if (st < 0)
        return report_failure("close information device", st);
    // The read leaves out the text's final line feed.
    if (n > 0)
        printf("%s\n", text);
    if (!s->g.quiet)
        plx_platform_print();
    return EXIT_OK;
}

static int list_one(session *s, int index, int h)
{
    int32_t type = BRIZEL_QUERY_BOARD_TYPE;
    int st = brizel_qor_ioctl(h, BRIZEL_IOCTL_QUERY, &type);
    int closed = brizel_qor_close(h);
    std::string board = "board " + std::to_string(index);
    if (st < 0)
        return report_failure("BRIZEL_IOCTL_QUERY on " + board, st);
    if (closed < 0)
        return report_failure("close " + board, closed);
    const char *fmt = s->g.quiet ? "%d %s %s\n" : "%-6d %-16s %s\n";
    std::string handle = hex((uint32_t)h, 4);
    if (!s->g.quiet)
        handle += " (" + std::to_string(h) + ")";
    printf(fmt, index, handle.c_str(), hex((uint32_t)type, 2).c_str());
    return EXIT_OK;
}

int run_list(session *s)
{
    if (!s->g.quiet)
        printf("%-6s %-16s %s\n", "index", "handle", "type");
    int boards = 0;
    for (int index = 0; index < BRIZEL_MAX_BOARDS; index++) {
        int h = brizel_qor_open(index, 1, 1);
        // Boards fill the registry from slot 0 without gaps.
        if (h == BRIZEL_E_NODEV)
            break;
        boards++;
        if (h == BRIZEL_E_BUSY) {
            printf(s->g.quiet ? "%d busy\n" : "%-6d busy: open without sharing\n", index);
            continue;
        }
        if (h < 0)
            return report_failure("open board " + std::to_string(index), h);
        int rc = list_one(s, index, h);
        if (rc != EXIT_OK)
            return rc;
    }
    if (!s->g.quiet) {
        printf("%d board%s\n", boards, boards == 1 ? "" : "s");
        plx_platform_print();
    }
    return EXIT_OK;
}
