// What a replay needs from the system (posix/, win32/ replay_os.cpp): the
// library file this tool is bound to, a copy of it loaded by its path and
// unloaded again, which runs the library's own load and unload each time,
// and the calling thread's number as a capture records it.
#ifndef BRIZELCTL_REPLAY_OS_H
#define BRIZELCTL_REPLAY_OS_H

#include <cstdint>
#include <string>

// The path of the library file; "" when it cannot be told.
std::string replay_library_file();
// Null with the reason when the file does not load.
void *replay_library_load(const std::string &path, std::string *why);
void *replay_library_symbol(void *module, const char *name);
void replay_library_unload(void *module);
uint32_t replay_thread_number();

#endif
