// info: the information device.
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
