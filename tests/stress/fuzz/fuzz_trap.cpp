/*
 * Duplicates descriptor 2 once into a stream of its own, with stderr itself as the fallback; the
 * trap flushes because abort() need not.
 */
#include "tests/stress/fuzz/fuzz_trap.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static FILE *g_out;

void fuzz_trap_init(void)
{
    if (g_out)
        return;
    int fd = dup(2);
    g_out = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!g_out)
        g_out = stderr;
}

void fuzz_trap(const char *format, ...)
{
    fuzz_trap_init();
    fputs("fuzz trap: ", g_out);
    va_list ap;
    va_start(ap, format);
    vfprintf(g_out, format, ap);
    va_end(ap);
    fputc('\n', g_out);
    fflush(g_out);
    abort();
}
