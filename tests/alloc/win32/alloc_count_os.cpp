// Windows: the DLL reaches the C runtime's allocator through its import
// table. Watching a module rewrites that module's entries for the malloc
// family to counting wrappers, so every call counted is the module's own.
#include "tests/alloc/alloc_count.h"

#include <windows.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<bool> armed{false};
std::atomic<long> counted{0};

// Needs no caller check, as the wrappers are reached through the watched module's patched import
// slots.
void note()
{
    if (armed.load(std::memory_order_relaxed))
        counted.fetch_add(1, std::memory_order_relaxed);
}

typedef void *(__cdecl *malloc_fn)(size_t);
typedef void *(__cdecl *calloc_fn)(size_t, size_t);
typedef void *(__cdecl *realloc_fn)(void *, size_t);
malloc_fn real_malloc;
calloc_fn real_calloc;
realloc_fn real_realloc;

void *__cdecl count_malloc(size_t n)
{
    note();
    return real_malloc(n);
}

void *__cdecl count_calloc(size_t n, size_t size)
{
    note();
    return real_calloc(n, size);
}

void *__cdecl count_realloc(void *p, size_t n)
{
    note();
    return real_realloc(p, n);
}

// A slot that already holds the wrapper is left alone: saving it as the original would make the
// wrapper call itself without end.
bool patch(void **slot, void *wrapper, void **original)
{
    if (*slot == wrapper)
        return true;
    DWORD old;
    // The page with the slot may be read-only, so it is made writable for the swap. The original
    // is saved before the slot changes, so that a wrapper reached through the slot has an
    // allocator to forward to.
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old))
        return false;
    *original = *slot;
    *slot = wrapper;
    VirtualProtect(slot, sizeof *slot, old, &old);
    return true;
}

} // namespace

bool ta_watch_module(const void *symbol)
{
    HMODULE mod = nullptr;
    // The symbol's address stands in for a module name. The reference count stays as it was, so no
    // FreeLibrary is owed and the library can still be unloaded.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(symbol), &mod))
        return false;
    BYTE *base = reinterpret_cast<BYTE *>(mod);
    auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress)
        return false;
    int patched = 0;
    for (auto *imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress);
         imp->Name; ++imp) {
        // The name table tells which function a slot belongs to; the loader has overwritten
        // FirstThunk with addresses.
        if (!imp->OriginalFirstThunk)
            continue;
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + imp->OriginalFirstThunk);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + imp->FirstThunk);
        // Both tables run in parallel: entry i of one names the function whose address is in slot
        // i of the other. A zero entry ends the names.
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto *by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            const char *name = reinterpret_cast<const char *>(by_name->Name);
            void **slot = reinterpret_cast<void **>(&slots->u1.Function);
            bool ok = true;
            if (!strcmp(name, "malloc"))
                ok = patch(slot, reinterpret_cast<void *>(count_malloc),
                           reinterpret_cast<void **>(&real_malloc));
            else if (!strcmp(name, "calloc"))
                ok = patch(slot, reinterpret_cast<void *>(count_calloc),
                           reinterpret_cast<void **>(&real_calloc));
            else if (!strcmp(name, "realloc"))
                ok = patch(slot, reinterpret_cast<void *>(count_realloc),
                           reinterpret_cast<void **>(&real_realloc));
            else
                continue;
            // Slots switched before the failure stay switched and still forward to the real
            // allocator.
            if (!ok)
                return false;
            ++patched;
        }
    }
    // With no slot patched the count would stay zero whatever the module did, so the caller must
    // learn that it proves nothing.
    return patched > 0;
}

void ta_arm(bool on)
{
    if (on)
        counted.store(0);
    armed.store(on);
}

long ta_count() { return counted.load(); }
