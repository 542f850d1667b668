// What a process holds, seen from inside it, and whether a library is still
// mapped into it: the measures of the unload cycles.
#ifndef BRIZEL_UNLOAD_PROBE_H
#define BRIZEL_UNLOAD_PROBE_H

#include <string>

struct unload_resources {
    int threads;
    int handles; // kernel handles on Windows, file descriptors elsewhere
};

// Before the first count: keeps what the platform's loader would otherwise
// count against the library out of the measure.
void unload_probe_init();
unload_resources unload_resources_now();
// What `handles` counts, for messages.
const char *unload_handles_name();
// True while the library file at `path` is mapped into this process; asking
// does not map it.
bool unload_library_mapped(const std::string &path);

#endif
