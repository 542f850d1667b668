#include <cstdio>

#include "capture/capture_cmd.h"

int capture_vcd(const capture_args &, const cap_file &)
{
    fprintf(stderr, "brizelctl: capture vcd: not built yet\n");
    return CAPTURE_EXIT_UNREADABLE;
}
