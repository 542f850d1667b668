/*
 * Gives the kit one lock, a condition variable tied to it, a clock and guarded pages. kit_block
 * needs the lock held: it releases it while asleep, holds it again on return and may wake early.
 */
#include "tests/kit/kit_os.h"

#include <windows.h>

static SRWLOCK lock = SRWLOCK_INIT;
static CONDITION_VARIABLE cond = CONDITION_VARIABLE_INIT;

void kit_lock(void) { AcquireSRWLockExclusive(&lock); }

void kit_unlock(void) { ReleaseSRWLockExclusive(&lock); }

void kit_block(int64_t timeout_ms)
{
    // INFINITE is 0xFFFFFFFF, so longer finite time-outs stop one below it: cast as it stands,
    // 0x100000000 would become 0.
    DWORD ms = timeout_ms < 0 ? INFINITE
               : timeout_ms >= (int64_t)INFINITE ? INFINITE - 1
                                                 : (DWORD)timeout_ms;
    SleepConditionVariableSRW(&cond, &lock, ms, 0);
}

void kit_wake_all(void) { WakeAllConditionVariable(&cond); }

int64_t kit_now_ms(void) { return (int64_t)GetTickCount64(); }

uint32_t kit_page_size(void)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

uint8_t *kit_guarded_page(void)
{
    SIZE_T page = kit_page_size();
    auto *base = static_cast<uint8_t *>(
        VirtualAlloc(nullptr, 3 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!base)
        return nullptr;
    DWORD old;
    // The outer pages fault on access, so a step before or past the middle page is caught at once.
    if (!VirtualProtect(base, page, PAGE_NOACCESS, &old) ||
        !VirtualProtect(base + 2 * page, page, PAGE_NOACCESS, &old)) {
        VirtualFree(base, 0, MEM_RELEASE);
        return nullptr;
    }
    return base + page;
}

void kit_guarded_free(uint8_t *page) { VirtualFree(page - kit_page_size(), 0, MEM_RELEASE); }
