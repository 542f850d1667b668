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

/* The calling thread's stripe, fixed for its life; threads beyond
 * OS_STRIPES share stripes, which stays correct, only slower. */
uint32_t os_stripe_self(void);

static inline void os_striped_add(os_striped *c, int32_t delta)
{
    // Sequentially consistent, as a count-then-look handshake needs; on x86
    // the same locked add as any other order.
    __atomic_add_fetch(&c->stripe[os_stripe_self()].count, delta, __ATOMIC_SEQ_CST);
}

static inline int32_t os_striped_sum(const os_striped *c)
{
    int32_t sum = 0;
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    for (int i = 0; i < OS_STRIPES; ++i)
        sum += __atomic_load_n(&c->stripe[i].count, __ATOMIC_ACQUIRE);
    return sum;
}

/* Takes one count back: from the caller's stripe when it has one, else
 * from any stripe that has. 0 when every stripe was empty. */
static inline int os_striped_take(os_striped *c)
{
    uint32_t self = os_stripe_self();
    for (uint32_t i = 0; i < OS_STRIPES; ++i) {
        int32_t *n = &c->stripe[(self + i) % OS_STRIPES].count;
        int32_t v = __atomic_load_n(n, __ATOMIC_RELAXED);
        while (v > 0)
            if (__atomic_compare_exchange_n(n, &v, v - 1, false, __ATOMIC_ACQ_REL,
                                            __ATOMIC_RELAXED))
                return 1;
    }
    return 0;
}

#endif
