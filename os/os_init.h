/* Load and unload of the whole driver. */
#ifndef BRIZEL_OS_INIT_H
#define BRIZEL_OS_INIT_H

#include <stdint.h>

#include "brizel_version.h" /* BRIZEL_LIB_VERSION, generated from the project version */

#define BRIZEL_LIB_LABEL "Driver DLL (QOR)"

int32_t os_init_load(void);
void os_init_unload(void);
int32_t os_init_loaded(void);

/* Set by the entry point when the process is ending: every other thread is
 * already gone, so the unload must not wait for any. */
void os_init_set_process_exit(void);
int32_t os_init_process_exit(void);

/* Callers inside the entry points, so an unload can let them leave first. */
void os_init_call_enter(void);
void os_init_call_leave(void);

#endif
