/* The control API: what the test does as the board and reads of the kit. */
#include <string.h>

#include "tests/kit/kit_state.h"

// The caller holds the kit's lock. Objects, mappings and notifications are counted by scanning
// their tables, where a zero id marks a free slot; the other counters are kept as running numbers.
int kit_count_locked(int counter)
{
    switch (counter) {
    case BAREKIT_WAITERS: return kit.waiters;
    case BAREKIT_OBJECTS: {
        int open = 0;
        for (uint32_t id : kit.objects)
            open += id != 0;
        return open;
    }
    case BAREKIT_MAPPED: {
        int mapped = 0;
        for (const kit_mapping &m : kit.mappings)
            mapped += m.object != 0;
        return mapped;
    }
    case BAREKIT_ARMED: {
        int armed = 0;
        for (const kit_notify &n : kit.notifies)
            armed += n.id != 0;
        return armed;
    }
    case BAREKIT_REFUSED: return kit.refused;
    case BAREKIT_BUS_CALLS: return kit.bus_calls;
    default: return -1;
    }
}

int barekit_reset(void)
{
    kit_lock();
    // Closing an object removes its mappings, so with no object open there is no mapped page whose
    // pointer the assignment would lose.
    int busy = kit_count_locked(BAREKIT_OBJECTS) != 0;
    if (!busy)
        kit = kit_state{};
    kit_unlock();
    return busy ? -1 : 0;
}

int barekit_calls(int function)
{
    if (function < 0 || function >= BAREKIT_FUNCTION_COUNT)
        return -1;
    kit_lock();
    int calls = kit.calls[function];
    kit_unlock();
    return calls;
}

int barekit_count(int counter)
{
    kit_lock();
    int value = kit_count_locked(counter);
    kit_unlock();
    return value;
}

/* Every change of state wakes the kit's waiters, these among them. */
template <typename Reached> static int wait_until(Reached reached, int timeout_ms)
{
    // The deadline is fixed once, so wake-ups for unrelated changes do not lengthen the wait.
    int64_t deadline = kit_now_ms() + timeout_ms;
    kit_lock();
    bool done;
    // The condition is tested before the time, so a time-out of 0 still returns 1 when it already
    // holds.
    while (!(done = reached())) {
        int64_t left = deadline - kit_now_ms();
        if (left <= 0)
            break;
        kit_block(left);
    }
    kit_unlock();
    return done ? 1 : 0;
}

int barekit_wait_count(int counter, int value, int timeout_ms)
{
    // This needs equality at the moment of the test: a counter that reaches the value and moves on
    // before this thread looks is missed.
    return wait_until([&] { return kit_count_locked(counter) == value; }, timeout_ms);
}

int barekit_wait_calls(int function, int calls, int timeout_ms)
{
    if (function < 0 || function >= BAREKIT_FUNCTION_COUNT)
        return 0;
    return wait_until([&] { return kit.calls[function] >= calls; }, timeout_ms);
}

/* The BAR's bytes where the board holds them now, or null outside it. */
static uint8_t *bar_bytes_locked(int bar, uint32_t offset, uint32_t len)
{
    uint32_t size = kit_bar_size(bar);
    // Subtracting avoids the wrap that offset + len could have. In the 32-byte BAR 2, offset 28
    // with length 8 fails because 8 > 4, while offset 32 with length 0 passes.
    if (size == 0 || offset > size || len > size - offset)
        return nullptr;
    kit_bar &b = kit.bars[bar];
    // A mapped BAR lives in its page and an unmapped one in the image; mapping and the last
    // unmapping copy between them.
    return (b.mem ? b.mem : b.image) + offset;
}

int barekit_bar_read(int bar, uint32_t offset, void *buf, uint32_t len)
{
    kit_lock();
    const uint8_t *p = bar_bytes_locked(bar, offset, len);
    if (p)
        memcpy(buf, p, len);
    kit_unlock();
    return p ? 0 : -1;
}

int barekit_bar_write(int bar, uint32_t offset, const void *buf, uint32_t len)
{
    kit_lock();
    uint8_t *p = bar_bytes_locked(bar, offset, len);
    if (p)
        memcpy(p, buf, len);
    kit_unlock();
    return p ? 0 : -1;
}

uint32_t barekit_bar_page(int bar, void *buf, uint32_t len)
{
    kit_lock();
    const uint8_t *page = kit_bar_size(bar) ? kit.bars[bar].page : nullptr;
    // The full page size is returned even when less was copied, so a call with len 0 just asks for
    // it.
    uint32_t size = page ? kit_page_size() : 0;
    if (page && len > 0)
        memcpy(buf, page, len < size ? len : size);
    kit_unlock();
    return size;
}
