/*
 * Deals stripes to threads in turn, so the 65th thread shares stripe 0.
 */
#include "os/os_stripe.h"

uint32_t os_stripe_self(void)
{
    static uint32_t next;
    static thread_local uint32_t self = UINT32_MAX;
    if (self == UINT32_MAX)
        self = __atomic_fetch_add(&next, 1, __ATOMIC_RELAXED) % OS_STRIPES;
    return self;
}
