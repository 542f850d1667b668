/*
 * Turns the status of a kit call into the library's result and keeps repeated failures from
 * flooding the log. Failures of the same function with the same message form a run in the device's
 * fail_runs: the first is reported, later ones with the same status are counted, and a success,
 * another status or os_plx_runs_close ends the run with a summary line if some went unreported.
 * os_plx_outcome decides under the register lock and logs after releasing it.
 */
#include "os/os_plx_fail.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "board/brizel.h"
#include "os/os_error.h"
#include "os/os_log.h"

/* What a failure does, decided under the register lock and done after. */
typedef enum plx_fail_verdict { PLX_FAIL_REPORT, PLX_FAIL_COUNT } plx_fail_verdict;

/* A line that ends a run, composed under the lock and logged after it. */
typedef struct plx_run_end {
    char text[PLX_FAIL_MESSAGE + 160];
} plx_run_end;

// Status is not part of the match, so a call that starts failing differently finds its old run and
// can close it with a line.
static plx_fail_run *run_find(dev_data *dev, const char *function, const char *message)
{
    for (plx_fail_run &run : dev->fail_runs)
        if (run.function != nullptr && strcmp(run.function, function) == 0 &&
            strcmp(run.message, message) == 0)
            return &run;
    return nullptr;
}

static plx_fail_run *run_free_slot(dev_data *dev)
{
    for (plx_fail_run &run : dev->fail_runs)
        if (run.function == nullptr) return &run;
    return nullptr;
}

static bool run_has_unreported(const plx_fail_run *run) { return run->failures > run->reported; }

/* The run's site by its message too: one kit function serves several. */
static void run_say(plx_run_end *end, const dev_data *dev, const plx_fail_run *run,
                    const char *how)
{
    char times[24];
    if (run->failures == 1)
        snprintf(times, sizeof times, "once");
    else
        snprintf(times, sizeof times, "%ld times", (long)run->failures);
    snprintf(end->text, sizeof end->text, "%s: %s on device %d failed %s with %s, %s: \"%s\"\n",
             BRIZEL_DEVICE_NAME, run->function, (int)dev->index, times,
             os_plx_status_name(run->status), how, run->message);
}

static void run_start(dev_data *dev, plx_fail_run *run, PLX_STATUS status)
{
    run->status = status;
    run->failures = 1;
    // A run begun while dev_gone holds has nothing reported yet, so even a single failure gets its
    // line at the end.
    run->reported = dev_gone(dev) ? 0 : 1;
}

static void run_close(dev_data *dev, plx_fail_run *run)
{
    *run = plx_fail_run{};
    // Keeps the count equal to the slots in use, which the early return in os_plx_outcome relies
    // on.
    __atomic_sub_fetch(&dev->fail_runs_open, 1, __ATOMIC_RELAXED);
}

static plx_fail_verdict run_failed(dev_data *dev, const char *function, const char *message,
                                   PLX_STATUS status, plx_run_end *end)
{
    plx_fail_run *run = run_find(dev, function, message);
    if (run != nullptr && run->status == status) {
        run->failures++;
        return PLX_FAIL_COUNT;
    }
    // Must come before run_start, which overwrites the old status and count that the line quotes.
    if (run != nullptr && run_has_unreported(run))
        run_say(end, dev, run, "then with another status");
    if (run == nullptr && (run = run_free_slot(dev)) != nullptr) {
        run->function = function;
        snprintf(run->message, sizeof run->message, "%s", message);
        __atomic_add_fetch(&dev->fail_runs_open, 1, __ATOMIC_RELAXED);
    }
    /* With every slot taken the failure is reported as if it had one. */
    if (run != nullptr) run_start(dev, run, status);
    return dev_gone(dev) ? PLX_FAIL_COUNT : PLX_FAIL_REPORT;
}

static void run_succeeded(dev_data *dev, const char *function, const char *message,
                          plx_run_end *end)
{
    plx_fail_run *run = run_find(dev, function, message);
    if (run == nullptr) return;
    // Three failures with one status, the first reported, leave failures 3 and reported 1, so the
    // line says 3. A lone reported failure ends silently.
    if (run_has_unreported(run))
        snprintf(end->text, sizeof end->text, "%s: %s on device %d works again after %ld failures.\n",
                 BRIZEL_DEVICE_NAME, function, (int)dev->index, (long)run->failures);
    run_close(dev, run);
}

int32_t os_plx_outcome(dev_data *dev, PLX_STATUS status, const char *function, int line,
                       const char *source, const char *format, ...)
{
    // With no run open a success has nothing to end, so the usual case skips the formatting and
    // the lock.
    if (status == PLX_STATUS_OK && __atomic_load_n(&dev->fail_runs_open, __ATOMIC_RELAXED) == 0)
        return 0;
    char message[PLX_FAIL_MESSAGE];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);

    plx_run_end end = {};
    plx_fail_verdict verdict = PLX_FAIL_COUNT;
    dev_reg_lock(dev);
    if (status == PLX_STATUS_OK)
        run_succeeded(dev, function, message, &end);
    else
        verdict = run_failed(dev, function, message, status, &end);
    dev_reg_unlock(dev);

    // Printed ahead of the new report, so the old run's end precedes the failure that replaced it.
    if (end.text[0] != '\0') os_printf("%s", end.text);
    if (status == PLX_STATUS_OK) return 0;
    if (verdict == PLX_FAIL_REPORT)
        return os_error_report_plx(message, function, status, &dev->key, line, source);
    // A counted failure is quiet in the log but still returns its converted status to the caller.
    return status > 0 ? os_status_from_plx(status) : 0;
}

void os_plx_runs_close(dev_data *dev)
{
    for (plx_fail_run &run : dev->fail_runs) {
        // Free slots are skipped, as closing one would lower the count of open runs for a run that
        // was not there.
        if (run.function == nullptr) continue;
        if (run_has_unreported(&run)) {
            plx_run_end end;
            run_say(&end, dev, &run, "and still failed at unload");
            os_printf("%s", end.text);
        }
        run_close(dev, &run);
    }
}
