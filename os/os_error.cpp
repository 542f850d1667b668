#include "os/os_error.h"

#include <stdarg.h>
#include <string.h>

#include "os/os_log.h"

enum { REPORT_SIZE = 2048 };
enum { REPORT_NOTES_MAX = 4 };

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

/* One write for the whole report, so that no other thread's line falls
 * between its rules. Each text is what one os_printf of the frame would
 * format ("\n", the rule, "%s\n" with the text, the rule), so each keeps
 * its own 2047-character limit; the text has room for that line feed. */
static void report_framed(char *text, const char *const *notes, int32_t count)
{
    size_t len = strlen(text);
    text[len] = '\n';
    text[len + 1] = '\0';
    const char *texts[4 + REPORT_NOTES_MAX] = {"\n", REPORT_RULE, text, REPORT_RULE};
    int32_t n = 4;
    for (int32_t i = 0; i < count && i < REPORT_NOTES_MAX; ++i)
        texts[n++] = notes[i];
    os_printf_texts(texts, n);
}

int32_t os_error_report(const char *message, const char *function, int32_t code, int line,
                        const char *source)
{
    char text[REPORT_SIZE + 1];
    text[0] = '\0';
    report_add(text, "%s\n", message ? message : "");
    if (function)
        report_add(text, "Function: %s()\nError Code: %ld\n", function, (long)code);
    report_source(text, line, source);
    report_framed(text, nullptr, 0);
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
    const char *texts[] = {REPORT_RULE, text, REPORT_RULE};
    os_printf_texts(texts, 3);
    return status > 0 ? os_status_from_plx(status) : 0;
}

int32_t os_error_report_win(const char *message, const char *function, uint32_t code, int line,
                            const char *source)
{
    return os_error_report_win_noted(message, function, code, line, source, nullptr, 0);
}

int32_t os_error_report_win_noted(const char *message, const char *function, uint32_t code,
                                  int line, const char *source, const char *const *notes,
                                  int32_t count)
{
    char text[REPORT_SIZE + 1];
    text[0] = '\0';
    report_add(text, "%s\nFunction: %s()\nError Code: 0x%lX\n", message ? message : "",
               function ? function : "", (unsigned long)code);
    report_source(text, line, source);
    report_framed(text, notes, count);
    return os_status_from_win(code);
}
