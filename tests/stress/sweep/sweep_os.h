// What a run may leave behind in the process, as the platform counts it.
#ifndef BRIZEL_SWEEP_OS_H
#define BRIZEL_SWEEP_OS_H

// Threads of this process.
int sw_threads();
// Open descriptors (POSIX) or kernel handles (Windows) of this process.
int sw_descriptors();
// Runs the leak checker when the binary has one: 1 when it found a leak
// (and printed it), 0 when it found none or there is no checker.
int sw_leak_check();

#endif
