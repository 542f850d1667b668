/*
 * Win32 primitives for files, mapped views, error texts, ids and the UTC clock. An open reports
 * failure as null, not INVALID_HANDLE_VALUE, and close and unmap ignore null. Reads bring their
 * own offset, while truncation moves the handle's file pointer.
 */
#include "os/os_sys.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

/* The default ACL of the file's directory applies: in the user's own
 * directories, the user's alone. */
os_file_kind os_sys_file_kind(const char *path)
{
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return OS_FILE_NONE;
    // The attributes are those of a link itself, not of its target, so a symbolic link to a
    // regular file counts as OTHER.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return OS_FILE_OTHER;
    return OS_FILE_REGULAR;
}

static os_handle_t file_open(const char *path, DWORD disposition)
{
    // Sharing only reads makes a second open through here fail while the first handle is open. The
    // reparse flag opens a link itself instead of following it.
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

os_handle_t os_sys_file_create_new(const char *path) { return file_open(path, CREATE_NEW); }

os_handle_t os_sys_file_open_rw(const char *path) { return file_open(path, OPEN_EXISTING); }

int32_t os_sys_file_read_at(os_handle_t file, uint64_t offset, void *buf, uint32_t size)
{
    OVERLAPPED at = {};
    // The offset is split in halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    at.Offset = (DWORD)offset;
    at.OffsetHigh = (DWORD)(offset >> 32);
    DWORD read = 0;
    // Reading at or past the end is no error: it returns 0 bytes, and a read across the end
    // returns a short count.
    if (!ReadFile(file, buf, size, &read, &at) && GetLastError() != ERROR_HANDLE_EOF)
        return -1;
    return (int32_t)read;
}

int64_t os_sys_file_size(os_handle_t file)
{
    LARGE_INTEGER size;
    return GetFileSizeEx(file, &size) ? (int64_t)size.QuadPart : -1;
}

int os_sys_file_truncate(os_handle_t file, uint64_t size)
{
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)size;
    // SetEndOfFile cuts or extends the file at the pointer, so the pointer must be moved first.
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

int os_sys_file_remove(const char *path) { return DeleteFileA(path); }

void os_sys_file_close(os_handle_t file)
{
    if (file)
        CloseHandle(file);
}

/* Sparse, so that the room mapped ahead takes no disk until written; a
 * volume without sparse files takes it all. */
void *os_sys_file_map(os_handle_t file, uint64_t size)
{
    DWORD returned = 0;
    (void)DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    // A size beyond the file's end extends the file to it at once.
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, (DWORD)(size >> 32),
                                        (DWORD)size, nullptr);
    if (!mapping)
        return nullptr;
    void *base = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, (SIZE_T)size);
    // The view keeps the mapping alive.
    CloseHandle(mapping);
    return base;
}

void os_sys_file_unmap(void *base, uint64_t)
{
    if (base)
        UnmapViewOfFile(base);
}

void os_sys_error_text(uint32_t code, char *buf, uint32_t size)
{
    if (!buf || size == 0)
        return;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buf, size, nullptr);
    // Without its line end.
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == '.'))
        buf[--n] = '\0';
    // No text was found or it did not fit, so the number is given instead.
    if (n == 0)
        snprintf(buf, size, "error %lu", (unsigned long)code);
}

uint32_t os_sys_process_id(void) { return GetCurrentProcessId(); }

uint32_t os_sys_thread_id(void) { return GetCurrentThreadId(); }

/* FILETIME counts 100 ns from 1601. */
int64_t os_sys_utc_ns(void)
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    int64_t ticks = (int64_t)(((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime);
    // The constant is 1970 in FILETIME ticks: 116444736010000000 leaves 10000000 ticks, or
    // 1000000000 ns, one second after the Unix epoch.
    return (ticks - 116444736000000000LL) * 100;
}
