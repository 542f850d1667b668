/*
 * Implements the file, mapping, error-text and identity calls on POSIX descriptors. An open hands
 * its descriptor out as a handle, which the later file calls turn back into the descriptor. Failed
 * opens, reads, size changes, removals and mappings save errno as the last-error code, and
 * os_sys_error_text reads such a code through strerror.
 */
#include "os/os_sys.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

/* A descriptor stands in the handle off by one, so that descriptor 0 is no
 * null handle. */
static os_handle_t fd_handle(int fd) { return fd < 0 ? nullptr : (os_handle_t)(intptr_t)(fd + 1); }
// Undoes fd_handle: descriptor 0 travels as 1 and returns as 0. A null handle becomes -1, which
// system calls refuse with EBADF.
static int handle_fd(os_handle_t h) { return (int)(intptr_t)h - 1; }

static os_handle_t fd_or_error(int fd)
{
    if (fd < 0)
        os_sys_set_last_error((uint32_t)errno);
    return fd_handle(fd);
}

os_file_kind os_sys_file_kind(const char *path)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return OS_FILE_NONE;
    return S_ISREG(st.st_mode) ? OS_FILE_REGULAR : OS_FILE_OTHER;
}

os_handle_t os_sys_file_create_new(const char *path)
{
    // O_CREAT with O_EXCL makes the check and the creation one atomic step, so two processes
    // cannot both create the path.
    return fd_or_error(open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

os_handle_t os_sys_file_open_rw(const char *path)
{
    return fd_or_error(open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
}

int32_t os_sys_file_read_at(os_handle_t file, uint64_t offset, void *buf, uint32_t size)
{
    // pread leaves the descriptor's own position alone; near the end of the file the count is
    // short, and at the end it is 0.
    ssize_t n = pread(handle_fd(file), buf, size, (off_t)offset);
    if (n < 0)
        os_sys_set_last_error((uint32_t)errno);
    return (int32_t)n;
}

int64_t os_sys_file_size(os_handle_t file)
{
    struct stat st;
    if (fstat(handle_fd(file), &st) != 0) {
        os_sys_set_last_error((uint32_t)errno);
        return -1;
    }
    return (int64_t)st.st_size;
}

int os_sys_file_truncate(os_handle_t file, uint64_t size)
{
    if (ftruncate(handle_fd(file), (off_t)size) == 0)
        return 1;
    os_sys_set_last_error((uint32_t)errno);
    return 0;
}

int os_sys_file_remove(const char *path)
{
    if (unlink(path) == 0)
        return 1;
    os_sys_set_last_error((uint32_t)errno);
    return 0;
}

void os_sys_file_close(os_handle_t file)
{
    if (file)
        close(handle_fd(file));
}

void *os_sys_file_map(os_handle_t file, uint64_t size)
{
    // Sets the length to exactly size first, because touching mapped pages past the file's end
    // raises SIGBUS. If mmap then fails, the new length stays.
    if (!os_sys_file_truncate(file, size))
        return nullptr;
    void *base = mmap(nullptr, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, handle_fd(file), 0);
    if (base == MAP_FAILED) {
        os_sys_set_last_error((uint32_t)errno);
        return nullptr;
    }
    return base;
}

void os_sys_file_unmap(void *base, uint64_t size)
{
    if (base)
        munmap(base, (size_t)size);
}

void os_sys_error_text(uint32_t code, char *buf, uint32_t size)
{
    if (!buf || size == 0)
        return;
    const char *text = strerror((int)code);
    // strncpy adds no terminator when the text fills the space, hence the store after it.
    strncpy(buf, text ? text : "unknown error", size - 1);
    buf[size - 1] = '\0';
}

uint32_t os_sys_process_id(void) { return (uint32_t)getpid(); }

/* A system call each time would cost more than the record it marks. */
uint32_t os_sys_thread_id(void)
{
    static thread_local uint32_t id = (uint32_t)syscall(SYS_gettid);
    return id;
}

int64_t os_sys_utc_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    // Widened before scaling: 2 s and 5 ns give 2000000005.
    return (int64_t)t.tv_sec * 1000000000LL + t.tv_nsec;
}
