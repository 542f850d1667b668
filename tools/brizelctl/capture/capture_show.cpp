#include <cstdio>

#include "capture/capture_cmd.h"

int capture_show(const capture_args &, const cap_file &)
{
    fprintf(stderr, "brizelctl: capture show: not built yet\n");
    return CAPTURE_EXIT_UNREADABLE;
}
