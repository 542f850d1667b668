/*
 * Makes text from outside fit to print on one line by escaping its control bytes, and uses that on
 * a path when reporting a log file that refused a write.
 */
#include "os/os_log_show.h"

#include <stdio.h>
#include <string.h>

static int log_is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

size_t os_log_show(char *out, size_t size, const char *value)
{
    static const char hex[] = "0123456789ABCDEF";
    if (size == 0)
        return 0;
    size_t n = 0;
    for (const unsigned char *p = (const unsigned char *)value; *p; ++p) {
        if (!log_is_control(*p)) {
            if (n + 1 >= size)
                break;
            out[n++] = (char)*p;
            continue;
        }
        // An escape needs four bytes and the terminator one: with size 5 a lone newline comes out
        // whole as \x0A, with size 4 the result is empty. Stopping here keeps an escape from being
        // split.
        if (n + 4 >= size)
            break;
        out[n++] = '\\';
        out[n++] = 'x';
        out[n++] = hex[*p >> 4];
        out[n++] = hex[*p & 0xF];
    }
    out[n] = '\0';
    return n;
}

void os_log_say_refused(const char *path, int err, os_log_refusal refusal)
{
    char shown[OS_LOG_SHOWN_SIZE];
    os_log_show(shown, sizeof shown, path);
    const char *why = err ? strerror(err) : "the write fell short";
    if (refusal == OS_LOG_REFUSED_HEADER)
        printf("brizel: Cannot write the log file %s: %s. Trying the next place for the log.\n",
               shown, why);
    else
        printf("brizel: Cannot write the log file %s: %s. Lines that do not reach it are printed "
               "here.\n",
               shown, why);
    fflush(stdout);
}
