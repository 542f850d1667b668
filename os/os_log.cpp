#include "os/os_log.h"

#include <atomic>
#include <stdarg.h>
#include <string.h>

#include "brizel_qor.h"
#include "os/os_fault.h"
#include "os/os_log_open.h"
#include "os/os_log_stamp.h"
#include "os/os_sem.h"
#include "os/os_sys.h"

enum {
    LOG_LINE_SIZE = 2048,
    LOG_CLOCK_READS = 1000,
    LOG_PERIOD_REFUSED = 97 /* what timeBeginPeriod returns when it refuses */
};

static const char LOG_FAILURE[] = "os_printf failure";

/* The line buffer keeps room for one stamp before the text, so that each
 * line is stamped in place and written from the buffer without a copy:
 * before a later line lie the earlier ones, already written. */
typedef struct log_state {
    char room[OS_LOG_STAMP_LEN];
    char line[LOG_LINE_SIZE];
    FILE *file;
    int32_t timer;
    os_sem_t sem;
} log_state;

static log_state log_data;
/* Read by os_printf on any thread; publishes the file and semaphore set
 * up before it. */
static std::atomic<int32_t> log_started;

/* Decimal digits of v, at least `width` of them, padded with `pad`. */
static char *put_number(char *p, unsigned v, int width, char pad)
{
    char digits[10];
    int n = 0;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    for (; width > n; --width)
        *p++ = pad;
    while (n)
        *p++ = digits[--n];
    return p;
}

/* "%2d:%02d:%02d.%03d: " without a formatted print. */
int32_t os_log_stamp(char *out, uint32_t size, const os_systime *t)
{
    if (size == 0)
        return 0;
    char text[32];
    char *p = put_number(text, t->hour, 2, ' ');
    *p++ = ':';
    p = put_number(p, t->minute, 2, '0');
    *p++ = ':';
    p = put_number(p, t->second, 2, '0');
    *p++ = '.';
    p = put_number(p, t->milliseconds, 3, '0');
    *p++ = ':';
    *p++ = ' ';
    uint32_t n = (uint32_t)(p - text);
    if (n > size - 1)
        n = size - 1;
    memcpy(out, text, n);
    out[n] = '\0';
    return (int32_t)n;
}

/* Writes the line at text (length len, in log_data.line), stamped in the
 * bytes before it. */
static void log_write_line(char *text, size_t len)
{
    if (len == 0)
        return;
    FILE *out = log_data.file ? log_data.file : stdout;
    os_systime now;
    os_sys_local_time(&now);
    char stamp[32];
    size_t stamp_len = (size_t)os_log_stamp(stamp, sizeof stamp, &now);
    if (len > LOG_LINE_SIZE - 1 - stamp_len)
        len = LOG_LINE_SIZE - 1 - stamp_len;
    char spare[LOG_LINE_SIZE];
    // Clocks keep the stamp at its usual length; a longer one is composed
    // apart rather than written before the buffer.
    char *start = stamp_len <= (size_t)(text - log_data.room) ? text - stamp_len : spare;
    memcpy(start, stamp, stamp_len);
    if (start == spare)
        memcpy(spare + stamp_len, text, len);
    size_t total = stamp_len + len;
    size_t wrote = fwrite(start, 1, total, out);
    size_t wrote_end = fwrite("\n", 1, 1, out);
    if (wrote != total || wrote_end != 1) {
        char saved = text[len];
        text[len] = '\0';
        printf("%s\n", text);
        text[len] = saved;
    }
}

/* Counts every character consumed, separators included. */
static int32_t log_write_lines(char *text)
{
    int32_t count = 0;
    char *p = text;
    while (*p) {
        size_t len = strcspn(p, "\r\n");
        char *end = p + len;
        char sep = *end;
        log_write_line(p, len);
        count += (int32_t)len;
        if (!sep)
            break;
        ++count;
        p = end + 1;
        if (sep == '\r' && *p == '\n') {
            ++count;
            ++p;
        }
    }
    return count;
}

/* MinGW's runtime reports truncation as -1, C99 as the full length. */
static void log_format(const char *format, va_list args)
{
    log_data.line[0] = '\0';
    int n = vsnprintf(log_data.line, sizeof log_data.line, format, args);
    if (n < 0 || n > LOG_LINE_SIZE - 1)
        memcpy(log_data.line, LOG_FAILURE, sizeof LOG_FAILURE);
}

/* What log_format makes of "%s" with text, without the formatted print. */
static void log_take(const char *text)
{
    size_t n = strlen(text);
    if (n > LOG_LINE_SIZE - 1)
        memcpy(log_data.line, LOG_FAILURE, sizeof LOG_FAILURE);
    else
        memcpy(log_data.line, text, n + 1);
}

static int32_t log_lock(void)
{
    int32_t status = os_sem_lock(&log_data.sem);
    if (status != 0)
        printf("%d. os_printf: os_sem_lock() failure: error code %d\n", __LINE__, (int)status);
    return status;
}

int32_t os_printf(const char *format, ...)
{
    if (!format)
        return 0;
    int32_t result;
    va_list args;
    va_start(args, format);
    if (!log_started.load(std::memory_order_acquire) || log_lock() != 0) {
        result = vprintf(format, args);
    } else {
        log_format(format, args);
        result = log_write_lines(log_data.line);
        os_sem_unlock(&log_data.sem);
    }
    va_end(args);
    return result;
}

/* A lock failure sends all the texts after its one notice, so that even
 * then the report stays whole, on the standard output. */
int32_t os_printf_texts(const char *const *texts, int32_t count)
{
    int32_t result = 0;
    if (!texts || count <= 0)
        return 0;
    if (!log_started.load(std::memory_order_acquire) || log_lock() != 0) {
        for (int32_t i = 0; i < count; ++i)
            if (texts[i])
                result += printf("%s", texts[i]);
        return result;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!texts[i])
            continue;
        log_take(texts[i]);
        result += log_write_lines(log_data.line);
    }
    os_sem_unlock(&log_data.sem);
    return result;
}

/* Gives the finer timer resolution a clock tick or two to take effect
 * before the first stamp. */
static void log_clock_wait(void)
{
    os_systime first;
    os_systime now;
    os_sys_local_time(&first);
    for (int32_t i = 0; i < LOG_CLOCK_READS; ++i) {
        os_sys_local_time(&now);
        if (memcmp(&first, &now, sizeof first) != 0)
            return;
    }
}

int32_t os_log_start(void)
{
    int32_t status = os_sem_create(&log_data.sem);
    if (status != 0)
        return status;
    log_data.file = os_log_open();
    log_started.store(1, std::memory_order_release);
    uint32_t period = os_fault_hit(OS_FAULT_TIME_BEGIN_PERIOD) ? (uint32_t)LOG_PERIOD_REFUSED
                                                               : os_sys_time_begin_period(1);
    log_clock_wait();
    log_clock_wait();
    if (period == 0)
        log_data.timer = 1;
    return 0;
}

int32_t os_log_stop(void)
{
    int32_t result = 0;
    if (log_data.timer) {
        uint32_t period = os_fault_hit(OS_FAULT_TIME_END_PERIOD) ? (uint32_t)LOG_PERIOD_REFUSED
                                                                 : os_sys_time_end_period(1);
        if (period == 0)
            log_data.timer = 0;
        else
            result = BRIZEL_E_RANGE;
    }
    if (log_data.file) {
        fclose(log_data.file);
        log_data.file = nullptr;
    }
    log_started.store(0, std::memory_order_release);
    os_sem_destroy(&log_data.sem);
    log_data = log_state{};
    return result;
}

FILE *os_log_file(void) { return log_data.file; }
