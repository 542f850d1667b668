/* Failures of a board's PLX calls, reported once per run: a board that stops
 * answering fails the same calls again and again, from every thread. */
#ifndef BRIZEL_OS_PLX_FAIL_H
#define BRIZEL_OS_PLX_FAIL_H

#include "driver/dev_data.h"

/* The outcome of one kit call on the board at one site, the site being the
 * function and the message. A failure that starts a run (the site's first
 * failure, or one with another status) is reported in full as
 * os_error_report_plx reports it; the run's later failures are counted, and
 * so is every failure of a board that is gone. A success ends the site's
 * run, with a line when some of its failures went unreported. Returns what
 * the report returns, reported or not (0 for a success). The message is
 * formatted only when a run needs it. */
int32_t os_plx_outcome(dev_data *dev, PLX_STATUS status, const char *function, int line,
                       const char *source, const char *format, ...)
    __attribute__((format(printf, 6, 7)));

/* At the end of the board's record: a line for each run whose failures were
 * not all reported, and no run left. */
void os_plx_runs_close(dev_data *dev);

#endif
