/* Waits for channel events of board 0: one wait that an event ends, one that
 * times out, and one that a second thread cancels. Exits with 0 only when
 * each wait ended that way. The board must raise channel 0 events every few
 * seconds or faster; channel 1 and the control event must stay quiet. On the
 * simulated platform examples/wait_events-system.txt describes such a board. */
#include "example_thread.h"

#include <stdio.h>
#include <string.h>

#include "brizel_qor.h"

#define EVENT_CHANNEL 0
#define QUIET_CHANNEL 1
#define EVENT_TIMEOUT_MS 10000u
#define QUIET_TIMEOUT_MS 200u
/* Only a backstop: the second thread cancels as soon as it sees the wait. */
#define CANCEL_TIMEOUT_MS 60000u
#define CANCEL_POLL_MS 10u
#define CANCEL_POLLS 3000

static int failed(const char *what, int status)
{
    if (status >= 0)
        return 0;
    fprintf(stderr, "%s failed: %d (%s)\n", what, status, brizel_status_name(status));
    return 1;
}

static const char *completion_name(uint32_t flags)
{
    switch (flags) {
    case BRIZEL_WAIT_CANCELLED: return "CANCELLED";
    case BRIZEL_WAIT_DONE: return "DONE";
    case BRIZEL_WAIT_TIMEOUT: return "TIMEOUT";
    default: return "unknown";
    }
}

/* Returns the wait's completion status, or 0 when the request failed. */
static uint32_t wait_for(int handle, const char *label, uint32_t board_mask, uint32_t timeout_ms)
{
    wait_req req;
    memset(&req, 0, sizeof req); /* flags, spare masks and count must be 0 */
    req.board_mask = board_mask;
    req.timeout_ms = timeout_ms;
    printf("wait for %s, time-out %lu ms\n", label, (unsigned long)timeout_ms);
    fflush(stdout);
    if (failed("BRIZEL_IOCTL_WAIT_EVENT", brizel_qor_ioctl(handle, BRIZEL_IOCTL_WAIT_EVENT, &req)))
        return 0;
    /* On return timeout_ms holds the elapsed time. */
    printf("  -> %s: board events 0x%07lX, main events 0x%02lX, after %lu ms\n",
           completion_name(req.flags), (unsigned long)req.board_mask,
           (unsigned long)req.main_mask, (unsigned long)req.timeout_ms);
    fflush(stdout);
    return req.flags;
}

typedef struct canceller {
    int handle;
    uint32_t board_mask;
    uint32_t ended;
} canceller;

/* A cancel ends only waits already pending, so it first waits for one to
 * show up in the status count. */
static void cancel_when_pending(void *arg)
{
    canceller *c = (canceller *)arg;
    wait_req req;
    int polls;
    for (polls = 0; polls < CANCEL_POLLS; polls++) {
        memset(&req, 0, sizeof req);
        req.board_mask = c->board_mask;
        if (failed("BRIZEL_IOCTL_WAIT_STATUS",
                   brizel_qor_ioctl(c->handle, BRIZEL_IOCTL_WAIT_STATUS, &req)))
            return;
        if (req.count > 0)
            break;
        example_sleep_ms(CANCEL_POLL_MS);
    }
    if (polls == CANCEL_POLLS) {
        fprintf(stderr, "no wait became pending\n");
        return;
    }
    memset(&req, 0, sizeof req);
    req.board_mask = c->board_mask;
    if (failed("BRIZEL_IOCTL_WAIT_CANCEL",
               brizel_qor_ioctl(c->handle, BRIZEL_IOCTL_WAIT_CANCEL, &req)))
        return;
    printf("  cancel from the second thread ended %lu wait(s)\n", (unsigned long)req.count);
    fflush(stdout);
    c->ended = req.count;
}

static int enable_events(int handle)
{
    int32_t enable = (int32_t)(BRIZEL_WAIT_BOARD_CHANNEL(EVENT_CHANNEL) |
                               BRIZEL_WAIT_BOARD_CHANNEL(QUIET_CHANNEL) |
                               BRIZEL_WAIT_BOARD_CONTROL);
    int32_t current = BRIZEL_GET;
    if (failed("BRIZEL_IOCTL_EVENT_ENABLE",
               brizel_qor_ioctl(handle, BRIZEL_IOCTL_EVENT_ENABLE, &enable)) ||
        failed("BRIZEL_IOCTL_EVENT_ENABLE",
               brizel_qor_ioctl(handle, BRIZEL_IOCTL_EVENT_ENABLE, &current)))
        return 0;
    printf("event enable: 0x%07lX\n", (unsigned long)current);
    if (current != enable) {
        fprintf(stderr, "event enable reads 0x%07lX, expected 0x%07lX\n", (unsigned long)current,
                (unsigned long)enable);
        return 0;
    }
    return 1;
}

static int run(int handle)
{
    if (!enable_events(handle))
        return 0;

    uint32_t event = wait_for(handle, "channel 0", BRIZEL_WAIT_BOARD_CHANNEL(EVENT_CHANNEL),
                              EVENT_TIMEOUT_MS);
    uint32_t quiet = wait_for(handle, "channel 1", BRIZEL_WAIT_BOARD_CHANNEL(QUIET_CHANNEL),
                              QUIET_TIMEOUT_MS);

    canceller c = {handle, BRIZEL_WAIT_BOARD_CONTROL, 0};
    example_thread thread;
    if (example_thread_start(&thread, cancel_when_pending, &c) != 0) {
        fprintf(stderr, "cannot start the second thread\n");
        return 0;
    }
    uint32_t cancelled = wait_for(handle, "the control event", BRIZEL_WAIT_BOARD_CONTROL,
                                  CANCEL_TIMEOUT_MS);
    if (example_thread_join(&thread) != 0) {
        fprintf(stderr, "cannot join the second thread\n");
        return 0;
    }

    int ok = 1;
    if (event != BRIZEL_WAIT_DONE) {
        fprintf(stderr, "the wait for channel 0 did not end DONE: the board raised no channel 0 "
                        "event\n");
        ok = 0;
    }
    if (quiet != BRIZEL_WAIT_TIMEOUT) {
        fprintf(stderr, "the wait for channel 1 did not end TIMEOUT: channel 1 must stay quiet\n");
        ok = 0;
    }
    if (cancelled != BRIZEL_WAIT_CANCELLED || c.ended != 1) {
        fprintf(stderr, "the wait for the control event did not end CANCELLED by the second "
                        "thread: the control event must stay quiet\n");
        ok = 0;
    }
    printf("%s\n", ok ? "saw DONE, TIMEOUT and CANCELLED" : "a wait did not end as expected");
    return ok;
}

int main(void)
{
    if (failed("brizel_qor_init", brizel_qor_init()))
        return 1;
    int handle = brizel_qor_open(0, 0, 1);
    if (failed("brizel_qor_open", handle))
        return 1;
    /* Handles are plain numbers: the second thread uses this one too. */
    int ok = run(handle);
    if (failed("brizel_qor_close", brizel_qor_close(handle)))
        ok = 0;
    return ok ? 0 : 1;
}
