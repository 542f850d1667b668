#include "os/os_error.h"

#include <stdio.h>
#include <stdlib.h>

#include "brizel_qor.h"
#include "os/os_fault.h"

/* The report's "Error Code" line shows EFAULT's number. */
enum { MEM_REPORT_CODE = -BRIZEL_E_FAULT };

void *os_mem_data_alloc(int32_t size)
{
    void *mem = nullptr;
    /* A negative size is one the heap cannot supply; zero still yields a block. */
    if (size >= 0 && !os_fault_hit(OS_FAULT_MALLOC))
        mem = calloc(1, size > 0 ? (size_t)size : 1);
    if (!mem) {
        char message[64];
        snprintf(message, sizeof message, "Memory allocation error (%ld bytes).", (long)size);
        os_error_report(message, "os_mem_data_alloc", MEM_REPORT_CODE, __LINE__, "..\\os_mem");
    }
    return mem;
}

void os_mem_data_free(void *mem)
{
    if (mem)
        free(mem);
}
