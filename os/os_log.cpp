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

typedef struct log_state {
    char line[LOG_LINE_SIZE];
    FILE *file;
    int32_t timer;
    os_sem_t sem;
} log_state;

static log_state log_data;
/* Read by os_printf on any thread; publishes the file and semaphore set
 * up before it. */
static std::atomic<int32_t> log_started;

int32_t os_log_stamp(char *out, uint32_t size, const os_systime *t)
{
    int n = snprintf(out, size, "%2d:%02d:%02d.%03d: ", (int)t->hour, (int)t->minute,
                     (int)t->second, (int)t->milliseconds);
    if (n < 0 || size == 0)
        return 0;
    return (uint32_t)n < size ? n : (int32_t)size - 1;
}

static void log_write_line(const char *text)
{
    if (!text || !*text)
        return;
    FILE *out = log_data.file ? log_data.file : stdout;
    char buf[LOG_LINE_SIZE];
    os_systime now;
    os_sys_local_time(&now);
    size_t len = (size_t)os_log_stamp(buf, sizeof buf, &now);
    size_t text_len = strlen(text);
    if (text_len > sizeof buf - 1 - len)
        text_len = sizeof buf - 1 - len;
    memcpy(buf + len, text, text_len);
    len += text_len;
    buf[len] = '\0';
    size_t wrote = fwrite(buf, 1, len, out);
    size_t wrote_end = fwrite("\n", 1, 1, out);
    if (wrote != len || wrote_end != 1)
        printf("%s\n", text);
}

/* Counts every character consumed, separators included. */
static int32_t log_write_lines(char *text)
{
    int32_t count = 0;
    char *p = text;
    while (*p) {
        char *end = p + strcspn(p, "\r\n");
        char sep = *end;
        *end = '\0';
        log_write_line(p);
        *end = sep;
        count += (int32_t)(end - p);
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

int32_t os_printf(const char *format, ...)
{
    if (!format)
        return 0;
    int32_t result;
    va_list args;
    va_start(args, format);
    if (!log_started.load(std::memory_order_acquire)) {
        result = vprintf(format, args);
    } else {
        int32_t status = os_sem_lock(&log_data.sem);
        if (status != 0) {
            printf("%d. os_printf: os_sem_lock() failure: error code %d\n", __LINE__, (int)status);
            result = vprintf(format, args);
        } else {
            log_format(format, args);
            result = log_write_lines(log_data.line);
            os_sem_unlock(&log_data.sem);
        }
    }
    va_end(args);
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
