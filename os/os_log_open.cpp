#include "os/os_log_open.h"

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

static const char LOG_FILE_VAR[] = "BRIZEL_QOR_LOG_FILE";
static const char LOG_DIR_VAR[] = "BRIZEL_QOR_LOG_DIR";

typedef struct log_env {
    char cwd[LOG_VALUE_SIZE];
    char dir[LOG_VALUE_SIZE];
    char file[LOG_VALUE_SIZE];
    char exe[LOG_VALUE_SIZE];
} log_env;

static int log_too_long(size_t len) { return len >= LOG_PATH_LIMIT; }

static FILE *log_fopen(const char *path)
{
    if (os_fault_hit(OS_FAULT_FILE_OPEN))
        return nullptr;
    return fopen(path, "a+");
}

static FILE *log_open_file(const char *path)
{
    size_t len = strlen(path);
    if (len == 0 || log_too_long(len))
        return nullptr;
    return log_fopen(path);
}

/* dir need not be terminated at dir_len: the directory part of the file
 * variable is a prefix of its value. */
static FILE *log_open_in(const char *dir, size_t dir_len, const char *name)
{
    if (dir_len == 0 || log_too_long(dir_len))
        return nullptr;
    char path[LOG_PATH_LIMIT + 1 + LOG_NAME_SIZE];
    memcpy(path, dir, dir_len);
    size_t len = dir_len;
    if (path[len - 1] != os_sys_path_sep)
        path[len++] = os_sys_path_sep;
    strcpy(path + len, name);
    return log_fopen(path);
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
    const char *sep = strrchr(path, os_sys_path_sep);
    return sep ? (size_t)(sep - path) + 1 : 0;
}

static FILE *log_choose(const log_env *env)
{
    char name[LOG_NAME_SIZE];
    log_name(name, sizeof name);
    FILE *file = log_open_file(env->file);
    if (!file)
        file = log_open_in(env->file, log_dir_part(env->file), name);
    if (!file)
        file = log_open_in(env->dir, strlen(env->dir), name);
    if (!file)
        file = log_open_in(env->cwd, strlen(env->cwd), name);
    if (!file)
        file = log_open_in(".", 1, name);
    return file;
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

FILE *os_log_open(void)
{
    log_env env = {};
    os_sys_current_dir(env.cwd, sizeof env.cwd);
    os_sys_getenv(LOG_DIR_VAR, env.dir, sizeof env.dir);
    os_sys_getenv(LOG_FILE_VAR, env.file, sizeof env.file);
    os_sys_exe_path(env.exe, sizeof env.exe);
    FILE *file = log_choose(&env);
    log_header(file, &env);
    return file;
}
