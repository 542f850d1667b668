#include <cstdio>

#include "capture/capture_cmd.h"

int capture_replay(const capture_args &, const cap_file &)
{
    fprintf(stderr, "brizelctl: capture replay: not built yet\n");
    return CAPTURE_EXIT_UNREADABLE;
}
