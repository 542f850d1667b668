// How a fuzz target reports a broken rule: one line on the output that was
// standard error at start-up (libFuzzer may close the process's own), then
// abort, so the fuzzer keeps the input as a crash.
#ifndef BRIZEL_FUZZ_TRAP_H
#define BRIZEL_FUZZ_TRAP_H

void fuzz_trap_init(void);
[[noreturn]] void fuzz_trap(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
