#include "os/os_log_open.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include "os/os_fault.h"
#include "os/os_init.h"
#include "os/os_log_show.h"
#include "os/os_sys.h"

enum {
    LOG_VALUE_SIZE = 1024,
    LOG_PATH_LIMIT = 1022, /* a candidate this long or longer is skipped */
    LOG_NAME_SIZE = 64
};

static_assert(OS_LOG_PATH_SIZE >= LOG_PATH_LIMIT + 1 + LOG_NAME_SIZE, "a candidate path fits");

static const char LOG_FILE_VAR[] = "BRIZEL_QOR_LOG_FILE";
static const char LOG_DIR_VAR[] = "BRIZEL_QOR_LOG_DIR";

typedef struct log_env {
    char cwd[LOG_VALUE_SIZE];
    char dir[LOG_VALUE_SIZE];
    char file[LOG_VALUE_SIZE];
    char exe[LOG_VALUE_SIZE];
} log_env;

// The limit itself already counts as too long: 1021 characters pass, 1022 do not.
static int log_too_long(size_t len) { return len >= LOG_PATH_LIMIT; }

/* The candidates in the order they are tried. */
typedef enum log_place {
    LOG_AT_FILE_VAR,
    LOG_AT_FILE_VAR_DIR,
    LOG_AT_DIR_VAR,
    LOG_AT_CWD,
    LOG_AT_DOT,
    LOG_PLACES
} log_place;

static FILE *log_fopen(const char *path)
{
    if (os_fault_hit(OS_FAULT_FILE_OPEN))
        return nullptr;
    // Append mode keeps what an existing log file already holds, so a fixed file name collects
    // several runs.
    return fopen(path, "a+");
}

/* A whole path; 0 when it is skipped. */
static int log_path_of(char *path, const char *value)
{
    size_t len = strlen(value);
    if (len == 0 || log_too_long(len))
        return 0;
    memcpy(path, value, len + 1);
    return 1;
}

/* dir need not be terminated at dir_len: the directory part of the file
 * variable is a prefix of its value. */
static int log_path_in(char *path, const char *dir, size_t dir_len, const char *name)
{
    if (dir_len == 0 || log_too_long(dir_len))
        return 0;
    memcpy(path, dir, dir_len);
    size_t len = dir_len;
    if (path[len - 1] != os_sys_path_sep)
        path[len++] = os_sys_path_sep;
    strcpy(path + len, name);
    return 1;
}

/* Date from the UTC clock, time of day from the local clock. */
static void log_name(char *name, size_t size)
{
    os_systime utc;
    os_systime local;
    os_sys_utc_time(&utc);
    os_sys_local_time(&local);
    snprintf(name, size, "brizel_qor_log_%04ld%02ld%02ld_%02ld.%02ld.%02ld.%03ld.txt",
             (long)utc.year, (long)utc.month, (long)utc.day, (long)local.hour, (long)local.minute,
             (long)local.second, (long)local.milliseconds);
}

/* Length of the file value up to and including its last separator. */
static size_t log_dir_part(const char *path)
{
    // With '/' as the separator, "logs/a.txt" gives 5, the length of "logs/"; a bare file name
    // gives 0, which log_open_in refuses.
    const char *sep = strrchr(path, os_sys_path_sep);
    return sep ? (size_t)(sep - path) + 1 : 0;
}

/* Fills path with the candidate at place; 0 when it is skipped. */
static int log_candidate(char *path, const log_env *env, const char *name, log_place place)
{
    switch (place) {
    case LOG_AT_FILE_VAR:
        return log_path_of(path, env->file);
    case LOG_AT_FILE_VAR_DIR:
        return log_path_in(path, env->file, log_dir_part(env->file), name);
    case LOG_AT_DIR_VAR:
        return log_path_in(path, env->dir, strlen(env->dir), name);
    case LOG_AT_CWD:
        return log_path_in(path, env->cwd, strlen(env->cwd), name);
    case LOG_AT_DOT:
        return log_path_in(path, ".", 1, name);
    case LOG_PLACES:
        break;
    }
    return 0;
}

/* The too-long lines give the value's own length, not the shown one's. */
static void log_header_var(FILE *out, const char *name, const char *value)
{
    size_t len = strlen(value);
    char shown[OS_LOG_SHOWN_SIZE];
    os_log_show(shown, sizeof shown, value);
    fprintf(out, "Env. Var.: %s: %s\n", name, shown);
    if (log_too_long(len))
        fprintf(out, "Env Var: %s: Length is %d, which is too long. The limit is %d.\n", name,
                (int)len, LOG_PATH_LIMIT);
}

static void log_header_path(FILE *out, const char *label, const char *value)
{
    size_t len = strlen(value);
    char shown[OS_LOG_SHOWN_SIZE];
    os_log_show(shown, sizeof shown, value);
    fprintf(out, "%s: %s\n", label, shown);
    if (log_too_long(len))
        fprintf(out, "%s: Length is %d, which is too long. The limit is %d.\n", label, (int)len,
                LOG_PATH_LIMIT);
}

static void log_header(FILE *file, const log_env *env)
{
    FILE *out = file ? file : stdout;
    // Blank lines set this run apart from earlier ones in an appended file.
    if (file)
        fputs("\n\n\n\n", out);
    fprintf(out, "%s\n", "BRIZEL Driver Interface Library");
    fprintf(out, "DLL: %s\n", "brizel_qor.dll");
    fprintf(out, "DLL Version: %s\n", BRIZEL_LIB_VERSION);
    log_header_path(out, "Exe File", env->exe);
    log_header_path(out, "Current Dir.", env->cwd);
    log_header_var(out, LOG_FILE_VAR, env->file);
    log_header_var(out, LOG_DIR_VAR, env->dir);
    if (file)
        fputs("\n", out);
    else
        fputs("All log output going to the console.\n", stdout);
}

/* Opens path and writes the header there, flushed so that a file which
 * cannot take it (a full disk) is known before any line goes to it. Such a
 * file is closed, and removed when this open made it. */
static FILE *log_try(const char *path, const log_env *env)
{
    int existed = os_sys_path_exists(path);
    FILE *file = log_fopen(path);
    if (!file)
        return nullptr;
    errno = 0;
    log_header(file, env);
    if (fflush(file) == 0 && !ferror(file))
        return file;
    int err = errno;
    fclose(file);
    if (!existed)
        remove(path);
    os_log_say_refused(path, err, OS_LOG_REFUSED_HEADER);
    return nullptr;
}

FILE *os_log_open(char *path)
{
    log_env env = {};
    os_sys_current_dir(env.cwd, sizeof env.cwd);
    os_sys_getenv(LOG_DIR_VAR, env.dir, sizeof env.dir);
    os_sys_getenv(LOG_FILE_VAR, env.file, sizeof env.file);
    os_sys_exe_path(env.exe, sizeof env.exe);
    char name[LOG_NAME_SIZE];
    log_name(name, sizeof name);
    for (int32_t place = 0; place < LOG_PLACES; ++place) {
        if (!log_candidate(path, &env, name, (log_place)place))
            continue;
        FILE *file = log_try(path, &env);
        if (file)
            return file;
    }
    path[0] = '\0';
    log_header(nullptr, &env);
    fflush(stdout);
    return nullptr;
}
