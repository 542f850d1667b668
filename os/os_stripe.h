/* Counters that many threads change at once without sharing a cache line:
 * each thread counts on its own stripe, and a reader adds the stripes. */
#ifndef BRIZEL_OS_STRIPE_H
#define BRIZEL_OS_STRIPE_H

#include <stdint.h>

enum { OS_STRIPES = 64 };

typedef struct os_stripe {
    alignas(64) int32_t count;
} os_stripe;

typedef struct os_striped {
    os_stripe stripe[OS_STRIPES];
} os_striped;

/* The calling thread's stripe, from the address of its stack: threads'
 * stacks lie a megabyte or more apart, and no thread-local is read (on
 * Windows that would cost runtime calls per access). A thread may land on
 * another stripe deeper in its stack, and two threads may share one: the
 * sums stay exact, since every change is a locked add. */
static inline uint32_t os_stripe_self(void)
{
    char probe;
    uint64_t region = (uint64_t)(uintptr_t)&probe >> 20;
    return (uint32_t)((region * 0x9E3779B97F4A7C15ull) >> 58) % OS_STRIPES;
}

/* On a stripe found before with os_stripe_self: a caller counts itself out
 * where it counted itself in. */
static inline void os_striped_add_on(os_striped *c, uint32_t stripe, int32_t delta)
{
    // Sequentially consistent, as a count-then-look handshake needs; on x86
    // the same locked add as any other order.
    __atomic_add_fetch(&c->stripe[stripe].count, delta, __ATOMIC_SEQ_CST);
}

/* Sequentially consistent loads, not a fence (which TSan cannot follow):
 * after the summer's own sequentially consistent change of the state it
 * guards, each load sees every add that came before that change. */
static inline int32_t os_striped_sum(const os_striped *c)
{
    int32_t sum = 0;
    for (int i = 0; i < OS_STRIPES; ++i)
        sum += __atomic_load_n(&c->stripe[i].count, __ATOMIC_SEQ_CST);
    return sum;
}

#endif
