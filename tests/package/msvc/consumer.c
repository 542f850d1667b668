/* An application built by the Microsoft toolchain's rules: compiled by
 * clang-cl for x86 or x64 Windows and linked by lld-link against
 * brizel_qor.lib, with no C runtime at all. On x86 it is compiled with /Gz
 * (__stdcall by default), so it links and runs only if the header's
 * __cdecl holds for the five functions. Prints the information text and
 * makes a register round trip on board 0 of the simulated system. */
#include "brizel_qor.h"

__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *buf, unsigned long len,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

#define STD_OUTPUT_HANDLE ((unsigned long)-11)
#define ROUND_TRIP_VALUE 0x2A5A5Au

static void put(const char *s)
{
    unsigned long n = 0;
    unsigned long written;
    while (s[n])
        n++;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s, n, &written, 0);
}

static int failed(const char *what, int status)
{
    put(what);
    put(" failed: ");
    put(brizel_status_name(status));
    put("\n");
    return 1;
}

static int run(void)
{
    char text[1024];
    reg_req reg;
    int status, handle;

    status = brizel_qor_init();
    if (status != 0)
        return failed("brizel_qor_init", status);
    handle = brizel_qor_open(BRIZEL_INFO_INDEX, 0, 1);
    if (handle != BRIZEL_INFO_HANDLE)
        return failed("brizel_qor_open of the information device", handle);
    status = brizel_qor_read(handle, text, (int)sizeof text);
    if (status <= 0)
        return failed("brizel_qor_read", status);
    put(text);
    put("\n");

    handle = brizel_qor_open(0, 0, 1);
    if (handle < 0)
        return failed("brizel_qor_open of board 0", handle);
    reg.reg_def = BRIZEL_REG_14;
    reg.value = ROUND_TRIP_VALUE;
    reg.mask = 0;
    status = brizel_qor_ioctl(handle, BRIZEL_IOCTL_REG_WRITE, &reg);
    if (status != 0)
        return failed("BRIZEL_IOCTL_REG_WRITE", status);
    reg.value = 0;
    status = brizel_qor_ioctl(handle, BRIZEL_IOCTL_REG_READ, &reg);
    if (status != 0)
        return failed("BRIZEL_IOCTL_REG_READ", status);
    if (reg.value != ROUND_TRIP_VALUE) {
        put("register 0x14 read back a different value\n");
        return 1;
    }
    put("register 0x14 round trip: ok\n");
    status = brizel_qor_close(handle);
    if (status != 0)
        return failed("brizel_qor_close", status);
    return 0;
}

/* The entry point in place of a C runtime's. */
void __cdecl consumer_entry(void)
{
    ExitProcess((unsigned int)run());
}
