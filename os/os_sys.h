/* The kernel side of the OS layer. os/win32 and os/posix implement exactly
 * this set, file for file; everything above the kernel call (messages,
 * statuses, once-only flags, conversions) lives in the common os modules.
 * Results follow the Windows calls: waits return OS_WAIT_*, boolean calls
 * return non-zero on success, failures leave a code for os_sys_last_error. */
#ifndef BRIZEL_OS_SYS_H
#define BRIZEL_OS_SYS_H

#include <stdint.h>

typedef void *os_handle_t;

enum {
    OS_WAIT_OBJECT_0 = 0x0,
    OS_WAIT_ABANDONED = 0x80,
    OS_WAIT_TIMEOUT = 0x102,
    OS_WAIT_FAILED = 0xFFFFFFFFu,
    OS_INFINITE = 0xFFFFFFFFu
};

enum {
    OS_THREAD_PRIORITY_IDLE = -15,
    OS_THREAD_PRIORITY_LOWEST = -2,
    OS_THREAD_PRIORITY_HIGHEST = 2,
    OS_THREAD_PRIORITY_TIME_CRITICAL = 15,
    OS_THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF
};

enum {
    OS_IDLE_PRIORITY_CLASS = 0x40,
    OS_BELOW_NORMAL_PRIORITY_CLASS = 0x4000,
    OS_NORMAL_PRIORITY_CLASS = 0x20,
    OS_ABOVE_NORMAL_PRIORITY_CLASS = 0x8000,
    OS_HIGH_PRIORITY_CLASS = 0x80,
    OS_REALTIME_PRIORITY_CLASS = 0x100
};

/* Results of the timer resolution requests. */
enum { OS_TIMERR_NOERROR = 0, OS_TIMERR_NOCANDO = 97 };

/* Last-error codes that the common modules leave themselves. */
enum {
    OS_ERROR_NOT_ENOUGH_MEMORY = 8, /* an injected kernel failure's */
    OS_ERROR_TIMEOUT = 1460         /* the boost gave up waiting for the priority class */
};

/* Same layout as the Windows SYSTEMTIME: 16 bytes. */
typedef struct os_systime {
    uint16_t year, month, day_of_week, day, hour, minute, second, milliseconds;
} os_systime;

/* sys_sync */
os_handle_t os_sys_sem_create(int32_t initial, int32_t maximum);
int os_sys_sem_release(os_handle_t sem);
os_handle_t os_sys_mutex_create(void);
int os_sys_mutex_release(os_handle_t mutex);
os_handle_t os_sys_event_create(void); /* manual reset, not signalled */
int os_sys_event_set(os_handle_t event);
uint32_t os_sys_wait(os_handle_t object, uint32_t ms);
int os_sys_close(os_handle_t object);
uint32_t os_sys_last_error(void);
void os_sys_set_last_error(uint32_t code);

/* sys_thread */
typedef unsigned (*os_sys_thread_fn)(void *arg);
/* Starts a thread at once; null with *err = errno on failure. */
os_handle_t os_sys_thread_start(os_sys_thread_fn fn, void *arg, int *err);
void os_sys_thread_exit(unsigned code);
int os_sys_thread_terminate(os_handle_t thread);
os_handle_t os_sys_current_thread(void);
int32_t os_sys_thread_get_priority(os_handle_t thread);
int os_sys_thread_set_priority(os_handle_t thread, int32_t priority);
os_handle_t os_sys_current_process(void);
uint32_t os_sys_priority_class_get(os_handle_t process);
int os_sys_priority_class_set(os_handle_t process, uint32_t cls);
uint32_t os_sys_time_begin_period(uint32_t ms); /* OS_TIMERR_* */
uint32_t os_sys_time_end_period(uint32_t ms);

/* sys_time */
int64_t os_sys_perf_frequency(void);
int64_t os_sys_perf_counter(void);
void os_sys_sleep(uint32_t ms);
void os_sys_local_time(os_systime *t);
void os_sys_utc_time(os_systime *t);

/* sys_env: each fills buf (size bytes) and returns the length, or 0 when
 * the value is unset, unreadable or does not fit, leaving buf empty. */
uint32_t os_sys_getenv(const char *name, char *buf, uint32_t size);
uint32_t os_sys_current_dir(char *buf, uint32_t size);
/* Cut to size - 1 characters. */
uint32_t os_sys_exe_path(char *buf, uint32_t size);
/* 1 when something has this name (a link counts, whatever it names), else 0. */
int os_sys_path_exists(const char *path);
/* 1 WOW64, 0 not, -1 the query is not available or failed. */
int os_sys_is_wow64(void);
extern const char os_sys_path_sep;

/* sys_file: the capture's file, mapped into memory. A failing call leaves
 * an error code for os_sys_last_error and os_sys_error_text. */
typedef enum os_file_kind { OS_FILE_NONE, OS_FILE_REGULAR, OS_FILE_OTHER } os_file_kind;
/* What is at path, links not followed: none, a plain file, or anything else
 * (a link, a directory, a device). */
os_file_kind os_sys_file_kind(const char *path);
/* A new file that nobody else may read, created only when nothing is at
 * path, never through a link; null on failure. */
os_handle_t os_sys_file_create_new(const char *path);
/* An existing plain file for reading and writing, never through a link. */
os_handle_t os_sys_file_open_rw(const char *path);
/* Reads up to size bytes from offset; the count read, or -1. */
int32_t os_sys_file_read_at(os_handle_t file, uint64_t offset, void *buf, uint32_t size);
/* The file's size in bytes, or -1. */
int64_t os_sys_file_size(os_handle_t file);
int os_sys_file_truncate(os_handle_t file, uint64_t size);
int os_sys_file_remove(const char *path);
void os_sys_file_close(os_handle_t file);
/* Maps size bytes of the file from its start for reading and writing,
 * growing the file to that size (sparse where the system can); null on
 * failure. Writes reach the file even if the process is killed. */
void *os_sys_file_map(os_handle_t file, uint64_t size);
void os_sys_file_unmap(void *base, uint64_t size);
/* The text of an error code of this system, into buf. */
void os_sys_error_text(uint32_t code, char *buf, uint32_t size);
uint32_t os_sys_process_id(void);
/* The calling thread's number, as the system's tools show it. */
uint32_t os_sys_thread_id(void);
/* Nanoseconds since 1970 by the system's clock. */
int64_t os_sys_utc_ns(void);

/* sys_plx: the PLX library this binary is bound to, which is the module that
 * holds its PlxPci_DeviceOpen. */
/* An export of that module by name; null when it has none of that name. */
void *os_sys_plx_symbol(const char *name);
/* Path of that module's file, cut to size - 1; 0 when unknown. */
uint32_t os_sys_plx_file(char *buf, uint32_t size);

#endif
