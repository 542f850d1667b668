// The line that tells the simulated PLX platform from a board's, found by the
// library's own hand-off: the simulator's bus in the PLX library that this
// program is bound to, which is the library's. Nothing on a board.
#ifndef BRIZEL_TOOLS_PLX_PLATFORM_H
#define BRIZEL_TOOLS_PLX_PLATFORM_H

#include <cstdio>
#include <cstring>

#include "os/os_bus.h"
#include "os/os_sys.h"

inline void plx_platform_print(void)
{
    if (!os_bus_bind()) return;
    char path[1024];
    const char *name = "?";
    if (os_sys_plx_file(path, sizeof path) > 0) {
        name = path;
        for (const char *p = path; *p; p++)
            if (*p == '/' || *p == '\\') name = p + 1;
    }
    printf("PLX platform: simulated (%s)\n", name);
}

#endif
