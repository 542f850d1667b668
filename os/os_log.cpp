#include "os/os_log.h"

#include <atomic>
#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include "brizel_qor.h"
#include "os/os_fault.h"
#include "os/os_log_open.h"
#include "os/os_log_show.h"
#include "os/os_log_stamp.h"
#include "os/os_sem.h"
#include "os/os_sys.h"

enum {
    LOG_LINE_SIZE = 2048,
    LOG_TEXT_MAX = LOG_LINE_SIZE - 1 - OS_LOG_STAMP_LEN, /* a line's text behind its stamp */
    LOG_CLOCK_READS = 1000
};

static const char LOG_FAILURE[] = "os_printf failure";

typedef struct log_state {
    char line[LOG_LINE_SIZE];
    FILE *file;
    char path[OS_LOG_PATH_SIZE]; /* the file's, for the notice of a refusal */
    int32_t timer;
    os_sem_t sem;
} log_state;

/* Whether the log file's refusal has been told on the standard output. */
typedef enum log_notice { LOG_NOTICE_DUE, LOG_NOTICE_SAID } log_notice;

/* How one call's writing went: a short write and a failed flush of the same
 * call are one refusal, whose lines are shown once. */
typedef enum log_outcome { LOG_WRITTEN, LOG_REFUSED } log_outcome;

/* Whether the file may end inside a line: a refused write may have stored
 * part of one. */
typedef enum log_tail { LOG_TAIL_WHOLE, LOG_TAIL_UNKNOWN } log_tail;

typedef struct log_call {
    FILE *out;
    log_outcome outcome;
    int err; /* errno at the first failure; 0 when the runtime gave none */
} log_call;

static log_state log_data;
/* Read by os_printf on any thread; publishes the file and semaphore set
 * up before it. */
static std::atomic<int32_t> log_started;
/* Once per file: the information text is written without the semaphore
 * and may be refused at the same time as a call's lines. */
static std::atomic<int32_t> log_notice_state;
static std::atomic<int32_t> log_tail_state;

/* Two decimal digits of v, the tens padded with pad. */
static char *put_2(char *p, unsigned v, char pad)
{
    *p++ = v >= 10 ? (char)('0' + v / 10 % 10) : pad;
    *p++ = (char)('0' + v % 10);
    return p;
}

/* "%2d:%02d:%02d.%03d: ", written out: the stamp is on every line, and a
 * formatted print of it costs as much as the rest of the line's way. */
int32_t os_log_stamp(char *out, uint32_t size, const os_systime *t)
{
    if (size == 0)
        return 0;
    char text[OS_LOG_STAMP_LEN];
    char *p = put_2(text, t->hour, ' ');
    *p++ = ':';
    p = put_2(p, t->minute, '0');
    *p++ = ':';
    p = put_2(p, t->second, '0');
    *p++ = '.';
    *p++ = (char)('0' + t->milliseconds / 100 % 10);
    p = put_2(p, t->milliseconds % 100, '0');
    *p++ = ':';
    *p++ = ' ';
    uint32_t n = size - 1 < (uint32_t)OS_LOG_STAMP_LEN ? size - 1 : (uint32_t)OS_LOG_STAMP_LEN;
    memcpy(out, text, n);
    out[n] = '\0';
    return (int32_t)n;
}

/* Ends the part of a line that a refused call left, so that the next line
 * does not run into it once the file takes lines again. */
static void log_end_torn_line(FILE *file)
{
    int torn = fseek(file, -1, SEEK_END) == 0 && fgetc(file) != '\n';
    fseek(file, 0, SEEK_END);
    if (torn)
        fputc('\n', file);
}

/* errno is cleared so that a refusal's reason is this call's: a write that
 * falls short may leave it as it was. */
static log_call log_call_begin(FILE *out)
{
    if (out != stdout && log_tail_state.load(std::memory_order_relaxed) == LOG_TAIL_UNKNOWN)
        log_end_torn_line(out);
    errno = 0;
    return log_call{out, LOG_WRITTEN, 0};
}

static void log_refused(log_call *call)
{
    if (call->outcome == LOG_WRITTEN) {
        call->outcome = LOG_REFUSED;
        call->err = errno;
    }
}

static size_t log_text_len(size_t len)
{
    return len > (size_t)LOG_TEXT_MAX ? (size_t)LOG_TEXT_MAX : len;
}

/* One line of len characters: the stamp and the text composed in a buffer
 * of their own, cut to fit, and written with the line feed. */
static void log_put_line(const char *text, size_t len, log_call *call)
{
    os_systime now;
    os_sys_local_time(&now);
    char composed[LOG_LINE_SIZE];
    size_t stamp_len = (size_t)os_log_stamp(composed, sizeof composed, &now);
    len = log_text_len(len);
    memcpy(composed + stamp_len, text, len);
    size_t total = stamp_len + len;
    size_t wrote = fwrite(composed, 1, total, call->out);
    size_t wrote_end = fwrite("\n", 1, 1, call->out);
    if (wrote != total || wrote_end != 1)
        log_refused(call);
}

/* A refused line on the standard output, cut as for the file, unstamped. */
static void log_echo_line(const char *text, size_t len, log_call *)
{
    printf("%.*s\n", (int)log_text_len(len), text);
}

typedef void (*log_line_fn)(const char *text, size_t len, log_call *call);

/* Passes each non-empty line to put; counts every character consumed,
 * separators included. */
static int32_t log_split(const char *text, log_line_fn put, log_call *call)
{
    int32_t count = 0;
    const char *p = text;
    while (*p) {
        size_t len = strcspn(p, "\r\n");
        const char *end = p + len;
        char sep = *end;
        if (len)
            put(p, len, call);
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

/* Each call is flushed: lines left in the stream's buffer are the ones a
 * crash or a full disk loses unseen. A refusal is told once per file; the
 * stream's error is cleared so that the next call is judged on its own, as
 * space may come back. The console has no other place to show them. */
static log_outcome log_call_end(log_call *call)
{
    if (fflush(call->out) != 0 || ferror(call->out))
        log_refused(call);
    if (call->out == stdout)
        return LOG_WRITTEN;
    if (call->outcome == LOG_WRITTEN) {
        log_tail_state.store(LOG_TAIL_WHOLE, std::memory_order_relaxed);
        return LOG_WRITTEN;
    }
    log_tail_state.store(LOG_TAIL_UNKNOWN, std::memory_order_relaxed);
    clearerr(call->out);
    if (log_notice_state.exchange(LOG_NOTICE_SAID) == LOG_NOTICE_DUE)
        os_log_say_refused(log_data.path, call->err, OS_LOG_REFUSED_LINES);
    return LOG_REFUSED;
}

static FILE *log_out(void) { return log_data.file ? log_data.file : stdout; }

/* MinGW's runtime reports truncation as -1, C99 as the full length. */
static void log_format(const char *format, va_list args)
{
    log_data.line[0] = '\0';
    int n = vsnprintf(log_data.line, sizeof log_data.line, format, args);
    if (n < 0 || n > LOG_LINE_SIZE - 1)
        memcpy(log_data.line, LOG_FAILURE, sizeof LOG_FAILURE);
}

/* What log_format makes of "%s" with text. */
static void log_take(const char *text)
{
    int n = snprintf(log_data.line, sizeof log_data.line, "%s", text);
    if (n < 0 || n > LOG_LINE_SIZE - 1)
        memcpy(log_data.line, LOG_FAILURE, sizeof LOG_FAILURE);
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
        log_call call = log_call_begin(log_out());
        result = log_split(log_data.line, log_put_line, &call);
        if (log_call_end(&call) == LOG_REFUSED) {
            log_split(log_data.line, log_echo_line, &call);
            fflush(stdout);
        }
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
    log_call call = log_call_begin(log_out());
    for (int32_t i = 0; i < count; ++i) {
        if (!texts[i])
            continue;
        log_take(texts[i]);
        result += log_split(log_data.line, log_put_line, &call);
    }
    if (log_call_end(&call) == LOG_REFUSED) {
        for (int32_t i = 0; i < count; ++i) {
            if (!texts[i])
                continue;
            log_take(texts[i]);
            log_split(log_data.line, log_echo_line, &call);
        }
        fflush(stdout);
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
    log_notice_state.store(LOG_NOTICE_DUE);
    log_tail_state.store(LOG_TAIL_WHOLE);
    log_data.file = os_log_open(log_data.path);
    log_started.store(1, std::memory_order_release);
    uint32_t period = os_fault_hit(OS_FAULT_TIME_BEGIN_PERIOD) ? (uint32_t)OS_TIMERR_NOCANDO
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
        uint32_t period = os_fault_hit(OS_FAULT_TIME_END_PERIOD) ? (uint32_t)OS_TIMERR_NOCANDO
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

void os_log_append(const char *format, ...)
{
    FILE *file = log_data.file;
    if (!file)
        return;
    va_list args;
    va_list again;
    va_start(args, format);
    va_copy(again, args);
    log_call call = log_call_begin(file);
    if (vfprintf(file, format, args) < 0)
        log_refused(&call);
    if (log_call_end(&call) == LOG_REFUSED) {
        vprintf(format, again);
        fflush(stdout);
    }
    va_end(again);
    va_end(args);
}

FILE *os_log_file(void) { return log_data.file; }
