/* Framed error reports and the status scheme. */
#ifndef BRIZEL_OS_ERROR_H
#define BRIZEL_OS_ERROR_H

#include <stdint.h>
#include "plx/plx_api.h"

int32_t os_error_report(const char *message, const char *function, int32_t code, int line,
                        const char *source);
int32_t os_error_report_plx(const char *message, const char *function, int32_t status,
                            const PLX_DEVICE_KEY *key, int line, const char *source);
int32_t os_error_report_win(const char *message, const char *function, uint32_t code, int line,
                            const char *source);
/* The same report with up to four lines of the caller's after its closing
 * rule, each as os_printf("%s", note) would write it, in the same write. */
int32_t os_error_report_win_noted(const char *message, const char *function, uint32_t code,
                                  int line, const char *source, const char *const *notes,
                                  int32_t count);
int32_t os_status_from_win(uint32_t code);
int32_t os_status_from_plx(int32_t status);
const char *os_plx_status_name(int32_t status);

void *os_mem_data_alloc(int32_t size);
void os_mem_data_free(void *mem);

#endif
