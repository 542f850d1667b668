// Counts the heap allocations that one loaded module makes itself, through
// wrappers around the C allocator in the test binary.
#ifndef BRIZEL_TEST_ALLOC_COUNT_H
#define BRIZEL_TEST_ALLOC_COUNT_H

// Watches the module that holds `symbol`; false when this platform's
// wrappers cannot tell that module's calls apart.
bool ta_watch_module(const void *symbol);
// Counting is on between arm(true) and arm(false), on every thread.
void ta_arm(bool on);
long ta_count();

#endif
