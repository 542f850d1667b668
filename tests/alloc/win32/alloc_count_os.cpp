// Windows: the DLL takes the C runtime's allocator through its import
// table; this build does not rewrite it, so the count is not available.
#include "tests/alloc/alloc_count.h"

bool ta_watch_module(const void *) { return false; }
void ta_arm(bool) {}
long ta_count() { return 0; }
