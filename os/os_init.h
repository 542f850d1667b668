/* Load and unload of the whole driver. */
#ifndef BRIZEL_OS_INIT_H
#define BRIZEL_OS_INIT_H

#include <stdint.h>

#include "os/os_stripe.h"
#include "brizel_version.h" /* BRIZEL_LIB_VERSION, generated from the project version */

#define BRIZEL_LIB_LABEL "Driver DLL (QOR)"

int32_t os_init_load(void);
void os_init_unload(void);
int32_t os_init_loaded(void);

/* Set by the entry point when the process is ending: every other thread is
 * already gone, so the unload must not wait for any. */
void os_init_set_process_exit(void);
int32_t os_init_process_exit(void);

/* Callers inside the entry points, counted per thread, so an unload can let
 * them leave first. Inline: every call of the library counts itself. */
extern os_striped os_init_calls_inside;
static inline void os_init_call_enter(uint32_t stripe)
{
    os_striped_add_on(&os_init_calls_inside, stripe, 1);
}
static inline void os_init_call_leave(uint32_t stripe)
{
    os_striped_add_on(&os_init_calls_inside, stripe, -1);
}

#endif
