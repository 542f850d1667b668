#include "os/os_fault.h"

#include "os/os_sys.h"

/* Remaining failures per point; negative fails until cleared. Atomics: tests
 * arm points while library threads consult them. Apart from the words that
 * calls write, so that reading them shares nothing. */
struct os_fault_flag os_fault_armed;
alignas(64) static int32_t fault_left[OS_FAULT_COUNT];
static int32_t fault_skip[OS_FAULT_COUNT]; /* calls that pass before the failures */
static int32_t fault_calls[OS_FAULT_COUNT];

static void fault_arm(int point, int32_t skip, int32_t count)
{
    __atomic_store_n(&fault_skip[point], skip, __ATOMIC_SEQ_CST);
    __atomic_store_n(&fault_left[point], count < 0 ? OS_FAULT_ALWAYS : count, __ATOMIC_SEQ_CST);
    if (count != 0)
        __atomic_store_n(&os_fault_armed.armed, 1, __ATOMIC_SEQ_CST);
}

void os_fault_set(int point, int count)
{
    if (point < 0 || point >= OS_FAULT_COUNT)
        return;
    fault_arm(point, 0, count);
}

void os_fault_set_nth(int point, int n)
{
    if (point < 0 || point >= OS_FAULT_COUNT || n < 1)
        return;
    fault_arm(point, n - 1, 1);
}

void os_fault_clear_all(void)
{
    for (int point = 0; point < OS_FAULT_COUNT; ++point) {
        __atomic_store_n(&fault_left[point], 0, __ATOMIC_SEQ_CST);
        __atomic_store_n(&fault_skip[point], 0, __ATOMIC_SEQ_CST);
        __atomic_store_n(&fault_calls[point], 0, __ATOMIC_SEQ_CST);
    }
    __atomic_store_n(&os_fault_armed.armed, 0, __ATOMIC_SEQ_CST);
}

void os_fault_count_calls(void)
{
    for (int point = 0; point < OS_FAULT_COUNT; ++point)
        __atomic_store_n(&fault_calls[point], 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&os_fault_armed.armed, 1, __ATOMIC_SEQ_CST);
}

int os_fault_calls(int point)
{
    if (point < 0 || point >= OS_FAULT_COUNT)
        return 0;
    return __atomic_load_n(&fault_calls[point], __ATOMIC_SEQ_CST);
}

/* Takes one of the calls that still pass; false when none is left. */
static bool fault_pass(int point)
{
    int32_t skip = __atomic_load_n(&fault_skip[point], __ATOMIC_RELAXED);
    while (skip > 0)
        if (__atomic_compare_exchange_n(&fault_skip[point], &skip, skip - 1, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
            return true;
    return false;
}

int os_fault_consume(int point)
{
    if (point < 0 || point >= OS_FAULT_COUNT)
        return 0;
    __atomic_add_fetch(&fault_calls[point], 1, __ATOMIC_ACQ_REL);
    int32_t left = __atomic_load_n(&fault_left[point], __ATOMIC_RELAXED);
    if (left == 0 || fault_pass(point))
        return 0;
    for (;;) {
        if (left == 0)
            return 0;
        if (left < 0)
            break;
        // Counted failures are consumed exactly once, even across threads.
        if (__atomic_compare_exchange_n(&fault_left[point], &left, left - 1, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
            break;
    }
    os_sys_set_last_error(OS_FAULT_ERROR_CODE);
    return 1;
}

void os_fault_stall(int point)
{
    while (os_fault_hit(point))
        os_sys_sleep(1);
}
