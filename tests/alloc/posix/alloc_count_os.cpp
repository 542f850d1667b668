// glibc: the binary's malloc family takes the place of libc's for every
// module, counts the calls whose caller lies in the watched module's code,
// and hands them on to libc's own entry points.
#include "tests/alloc/alloc_count.h"

#include <dlfcn.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <atomic>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {

struct range {
    uintptr_t lo, hi;
};
range code[8];
// Filled by ta_watch_module and read by note without a lock on whatever thread allocates, so
// watching must be finished before ta_arm(true).
int code_count;
std::atomic<bool> armed{false};
std::atomic<long> counted{0};
const char *watched_name;

// Runs inside malloc, so it must not allocate: that would enter malloc again.
void note(const void *caller)
{
    if (!armed.load(std::memory_order_relaxed))
        return;
    uintptr_t a = (uintptr_t)caller;
    for (int i = 0; i < code_count; i++)
        if (a >= code[i].lo && a < code[i].hi)
            counted.fetch_add(1, std::memory_order_relaxed);
}

// dl_iterate_phdr goes on while this returns 0 and stops at 1, once the module whose path dladdr
// gave is found.
int find_code(struct dl_phdr_info *info, size_t, void *)
{
    if (!info->dlpi_name || strcmp(info->dlpi_name, watched_name) != 0)
        return 0;
    for (int i = 0; i < info->dlpi_phnum && code_count < 8; i++) {
        const ElfW(Phdr) &p = info->dlpi_phdr[i];
        // Return addresses lie in executable segments. With dlpi_addr 0x10000, p_vaddr 0x1000 and
        // p_memsz 0x500, the range runs from 0x11000 up to but excluding 0x11500.
        if (p.p_type == PT_LOAD && (p.p_flags & PF_X))
            code[code_count++] = range{info->dlpi_addr + p.p_vaddr,
                                       info->dlpi_addr + p.p_vaddr + p.p_memsz};
    }
    return 1;
}

} // namespace

bool ta_watch_module(const void *symbol)
{
    Dl_info info;
    if (!dladdr(symbol, &info) || !info.dli_fname)
        return false;
    watched_name = info.dli_fname;
    code_count = 0;
    dl_iterate_phdr(find_code, nullptr);
    return code_count > 0;
}

void ta_arm(bool on)
{
    // Cleared before the flag goes up, so no counted call is wiped; disarming keeps the total for
    // ta_count.
    if (on)
        counted.store(0);
    armed.store(on);
}

long ta_count() { return counted.load(); }

extern "C" {

void *malloc(size_t n)
{
    // Taken here, because inside note it would give an address in this wrapper, not in malloc's
    // caller.
    note(__builtin_return_address(0));
    return __libc_malloc(n);
}

void *calloc(size_t n, size_t size)
{
    note(__builtin_return_address(0));
    return __libc_calloc(n, size);
}

void *realloc(void *p, size_t n)
{
    note(__builtin_return_address(0));
    return __libc_realloc(p, n);
}

void *aligned_alloc(size_t align, size_t n)
{
    note(__builtin_return_address(0));
    return __libc_memalign(align, n);
}

int posix_memalign(void **out, size_t align, size_t n)
{
    note(__builtin_return_address(0));
    void *p = __libc_memalign(align, n);
    // The error is the return value, and *out keeps its old value.
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

void free(void *p) { __libc_free(p); }
}
