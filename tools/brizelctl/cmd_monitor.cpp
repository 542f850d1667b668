// monitor: waits back to back and counts the board events that end them.
#include <chrono>
#include <cstdio>

#include "brizel_qor.h"
#include "brizelctl.h"
#include "json.h"

namespace {

using clock_type = std::chrono::steady_clock;

// CONTROL_SLOT must be the last index, SLOTS - 1, as the loops below run over all the slots and
// slot_name() and slot_bit() treat every other one as a channel number.
constexpr int SLOTS = 25, CONTROL_SLOT = 24; // channels 0..23, then the control event
constexpr uint32_t WAIT_SLICE_MS = 200;       // bounds how late the refresh and the end come

// Counts since the start. One finished wait can report several events, so the sum of events may
// exceed done; done, timeouts and cancelled together give the number of waits that returned
// without an error.
struct tally {
    unsigned events[SLOTS] = {};
    unsigned done = 0, timeouts = 0, cancelled = 0;
};

std::string slot_name(int slot)
{
    return slot == CONTROL_SLOT ? "control" : "ch" + std::to_string(slot);
}

uint32_t slot_bit(int slot)
{
    return slot == CONTROL_SLOT ? BRIZEL_WAIT_BOARD_CONTROL : BRIZEL_WAIT_BOARD_CHANNEL(slot);
}

// The clock is steady, so a change of the system time moves neither the refreshes nor the end of
// the run.
double ms_since(clock_type::time_point t)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

// Reads the enabled events and, if the command names some, adds them to those already enabled: 0x1
// with a mask of 0x6 is written as 0x7. Without a mask nothing is written.
int enable_events(session *s, const command &c, int32_t *enabled)
{
    int32_t v = BRIZEL_GET;
    int rc = board_ioctl(s, BRIZEL_IOCTL_EVENT_ENABLE, &v, c.words);
    if (rc == EXIT_OK && c.board_given) {
        int32_t want = (int32_t)((uint32_t)v | c.board_mask);
        rc = board_ioctl(s, BRIZEL_IOCTL_EVENT_ENABLE, &want, c.words);
        // Read back after the write, so that what is shown is the board's own answer and not the
        // value asked for.
        v = BRIZEL_GET;
        if (rc == EXIT_OK)
            rc = board_ioctl(s, BRIZEL_IOCTL_EVENT_ENABLE, &v, c.words);
    }
    *enabled = v;
    return rc;
}

// The channels that a refresh shows: those enabled, and any other that had events.
bool shown_in_refresh(const tally &t, uint32_t shown, int slot)
{
    return (shown & slot_bit(slot)) || t.events[slot] != 0;
}

// Writes one complete JSON document for each refresh. The count is the total since the start,
// while the rate covers only the time since the last refresh: 30 events after 20, over 1250 ms,
// give 8.0 per second.
void refresh_json(session *s, const tally &t, const tally &last, uint32_t shown, double at_ms,
                  double interval_ms)
{
    json j;
    json_begin(&j, s, "monitor");
    json_string(&j, "event", "refresh");
    json_fixed(&j, "seconds", at_ms / 1000.0, 1);
    json_array(&j, "channels");
    for (int slot = 0; slot < SLOTS; slot++) {
        if (!shown_in_refresh(t, shown, slot))
            continue;
        json_object(&j);
        json_string(&j, "channel", slot_name(slot));
        json_int(&j, "events", t.events[slot]);
        json_fixed(&j, "per_second", (t.events[slot] - last.events[slot]) * 1000.0 / interval_ms,
                   1);
        json_end_object(&j);
    }
    json_end_array(&j);
    json_print(&j);
}

// Lists all 25 slots, those without events too, unlike a refresh. Rates are averages over the
// whole run, with 0.0 in place of a division by a zero time.
void summary_json(session *s, const tally &t, double ms)
{
    double seconds = ms / 1000.0;
    unsigned total = 0;
    json j;
    json_begin(&j, s, "monitor");
    json_string(&j, "event", "summary");
    json_array(&j, "channels");
    for (int slot = 0; slot < SLOTS; slot++) {
        total += t.events[slot];
        json_object(&j);
        json_string(&j, "channel", slot_name(slot));
        json_int(&j, "events", t.events[slot]);
        json_fixed(&j, "per_second", seconds > 0 ? t.events[slot] / seconds : 0.0, 1);
        json_end_object(&j);
    }
    json_end_array(&j);
    json_object(&j, "total");
    json_int(&j, "events", total);
    json_fixed(&j, "per_second", seconds > 0 ? total / seconds : 0.0, 1);
    json_end_object(&j);
    json_fixed(&j, "seconds", seconds, 2);
    json_int(&j, "waits", t.done + t.timeouts + t.cancelled);
    json_int(&j, "done", t.done);
    json_int(&j, "timed_out", t.timeouts);
    json_int(&j, "cancelled", t.cancelled);
    json_bool(&j, "interrupted", interrupted());
    json_print(&j);
}

void start_json(session *s, const command &c, int32_t enabled)
{
    json j;
    json_begin(&j, s, "monitor");
    json_string(&j, "event", "start");
    json_int(&j, "board_index", s->g.board_index);
    // The cast to unsigned keeps a mask with its top bit set from appearing as a negative number.
    json_int(&j, "events_enabled", (uint32_t)enabled);
    json_string(&j, "events_enabled_hex", hex((uint32_t)enabled, 8));
    if (c.seconds)
        json_int(&j, "for_seconds", c.seconds);
    else
        json_null(&j, "for_seconds");
    json_print(&j);
}

void print_refresh(const tally &t, const tally &last, uint32_t shown, double at_ms,
                   double interval_ms)
{
    printf("%6.1f s", at_ms / 1000.0);
    bool any = false;
    for (int slot = 0; slot < SLOTS; slot++) {
        if (!shown_in_refresh(t, shown, slot))
            continue;
        double rate = (t.events[slot] - last.events[slot]) * 1000.0 / interval_ms;
        printf("  %s %u (%.1f/s)", slot_name(slot).c_str(), t.events[slot], rate);
        any = true;
    }
    // With no slot shown the line would end after the time, so the text says why it is empty.
    printf(any ? "\n" : "  no events enabled\n");
    // Without the flush a reader at the end of a pipe would get the refreshes late and in blocks.
    fflush(stdout);
}

// Quiet drops the heading and the closing line but keeps the row of each slot and the total.
void print_summary(const session *s, const tally &t, double ms)
{
    double seconds = ms / 1000.0;
    unsigned total = 0;
    if (!s->g.quiet)
        printf("%-8s %8s %11s\n", "channel", "events", "per second");
    for (int slot = 0; slot < SLOTS; slot++) {
        total += t.events[slot];
        printf("%-8s %8u %11.1f\n", slot_name(slot).c_str(), t.events[slot],
               seconds > 0 ? t.events[slot] / seconds : 0.0);
    }
    printf("%-8s %8u %11.1f\n", "total", total, seconds > 0 ? total / seconds : 0.0);
    if (!s->g.quiet)
        printf("%.2f s, %u waits: %u done, %u timed out, %u cancelled\n", seconds,
               t.done + t.timeouts + t.cancelled, t.done, t.timeouts, t.cancelled);
}

} // namespace

int run_monitor(session *s, const command &c)
{
    int32_t enabled = 0;
    int rc = enable_events(s, c, &enabled);
    if (rc != EXIT_OK)
        return rc;
    warn_unreachable(s, c, 0, BRIZEL_WAIT_BOARD_ALL);
    if (c.json) {
        start_json(s, c, enabled);
    } else if (!s->g.quiet) {
        std::string span = c.seconds ? "for " + std::to_string(c.seconds) + " s" : "until Ctrl-C";
        printf("monitor: board %d, events enabled %s, %s\n", s->g.board_index,
               hex((uint32_t)enabled, 8).c_str(), span.c_str());
        fflush(stdout);
    }
    tally t, last;
    // c.seconds of 0 means no limit, and limit_ms is then not used: each test of it asks for
    // c.seconds first.
    double limit_ms = c.seconds * 1000.0, last_ms = 0;
    auto start = clock_type::now();
    // From here the loop is left by break and not by return, so that canceller_stop() is reached
    // on failure as well.
    canceller *cancel = canceller_start(s->handle);
    for (;;) {
        double now = ms_since(start);
        // Tested before each wait, so a wait that was cancelled or ran out ends the run on the
        // next pass if Ctrl-C or the limit was the cause.
        if (interrupted() || (c.seconds && now >= limit_ms))
            break;
        double left = c.seconds ? limit_ms - now : WAIT_SLICE_MS;
        wait_req r = {};
        // Every board event, not only those this command enabled.
        r.board_mask = BRIZEL_WAIT_BOARD_ALL;
        // The last wait is cut to the time left: at 850 ms of a 1000 ms run it is 150 ms. A rest
        // below 1 ms becomes 1, as the cast would make it 0.
        r.timeout_ms = left >= WAIT_SLICE_MS ? WAIT_SLICE_MS : left < 1 ? 1u : (uint32_t)left;
        rc = board_ioctl(s, BRIZEL_IOCTL_WAIT_EVENT, &r, c.words);
        if (rc != EXIT_OK)
            break;
        if (r.flags == BRIZEL_WAIT_DONE) {
            t.done++;
            // After a finished wait board_mask no longer holds the request but the events that
            // ended the wait. Each set bit adds one to its slot.
            for (int slot = 0; slot < SLOTS; slot++)
                t.events[slot] += (r.board_mask & slot_bit(slot)) != 0;
        } else if (r.flags == BRIZEL_WAIT_CANCELLED) {
            t.cancelled++;
        } else {
            t.timeouts++;
        }
        // Taken again because the wait may have used up to a whole slice since the value at the
        // top of the loop.
        now = ms_since(start);
        // JSON refreshes are written even when quiet; only the text ones are held back.
        if ((c.json || !s->g.quiet) && now - last_ms >= 1000.0) {
            if (c.json)
                refresh_json(s, t, last, (uint32_t)enabled, now, now - last_ms);
            else
                print_refresh(t, last, (uint32_t)enabled, now, now - last_ms);
            // last and last_ms move together, and only at a refresh, so that the next rate divides
            // the new events by the time in which they came.
            last = t;
            last_ms = now;
        }
    }
    // Taken before the canceller is stopped, so that the time this takes does not lower the rates.
    double total_ms = ms_since(start);
    canceller_stop(cancel);
    // Finished waits count for the session even if a later one failed.
    s->waits_done += t.done;
    if (rc != EXIT_OK)
        return rc;
    if (c.json)
        summary_json(s, t, total_ms);
    else
        print_summary(s, t, total_ms);
    // An interrupted run still prints its summary; only the exit code differs.
    return interrupted() ? EXIT_INTERRUPTED : EXIT_OK;
}
