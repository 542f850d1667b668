#include "os/os_error.h"

#include <stdarg.h>
#include <string.h>

#include "os/os_log.h"

enum { REPORT_SIZE = 2048 };

static const char REPORT_RULE[] = "========================================\n";

static void report_add(char *text, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* Every piece is bounded by the space left, so a long text is cut, never
 * written past the buffer. */
static void report_add(char *text, const char *format, ...)
{
    size_t len = strlen(text);
    if (len >= REPORT_SIZE - 1)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(text + len, REPORT_SIZE - len, format, args);
    va_end(args);
    text[REPORT_SIZE - 1] = '\0'; /* MinGW's runtime leaves a cut text unterminated */
}

/* Source paths are literal "..\\module" strings on every platform. */
static const char *report_source_name(const char *path)
{
    if (!path)
        return "";
    const char *name = path;
    for (const char *p = strchr(path, '\\'); p; p = strchr(p + 1, '\\'))
        name = p + 1;
    return name;
}

static void report_source(char *text, int line, const char *source)
{
    report_add(text, "Source: line %d in %s\n", line, report_source_name(source));
}

static void report_framed(const char *text)
{
    os_printf("\n");
    os_printf("%s", REPORT_RULE);
    os_printf("%s\n", text);
    os_printf("%s", REPORT_RULE);
}

int32_t os_error_report(const char *message, const char *function, int32_t code, int line,
                        const char *source)
{
    char text[REPORT_SIZE];
    text[0] = '\0';
    report_add(text, "%s\n", message ? message : "");
    if (function)
        report_add(text, "Function: %s()\nError Code: %ld\n", function, (long)code);
    report_source(text, line, source);
    report_framed(text);
    return code;
}

int32_t os_error_report_plx(const char *message, const char *function, int32_t status,
                            const PLX_DEVICE_KEY *key, int line, const char *source)
{
    char text[REPORT_SIZE];
    text[0] = '\0';
    report_add(text, "%s\n", message ? message : "");
    if (function)
        report_add(text, "Function: %s()\n", function);
    if (status > 0)
        report_add(text, "Error Code: %ld (0x%lX, %s)\n", (long)status, (unsigned long)status,
                   os_plx_status_name(status));
    if (key)
        report_add(text, "PCI Bus: %ld\nPCI Slot: %ld\nPCI Function: %ld\n", (long)key->bus,
                   (long)key->slot, (long)key->function);
    report_source(text, line, source);
    os_printf("%s", REPORT_RULE);
    os_printf("%s", text);
    os_printf("%s", REPORT_RULE);
    return status > 0 ? os_status_from_plx(status) : 0;
}

int32_t os_error_report_win(const char *message, const char *function, uint32_t code, int line,
                            const char *source)
{
    char text[REPORT_SIZE];
    text[0] = '\0';
    report_add(text, "%s\nFunction: %s()\nError Code: 0x%lX\n", message ? message : "",
               function ? function : "", (unsigned long)code);
    report_source(text, line, source);
    report_framed(text);
    return os_status_from_win(code);
}
