// wait: one or more waits for board or main events.
#include <chrono>
#include <cstdio>

#include "brizel_qor.h"
#include "brizelctl.h"

static std::string with_names(const std::string &value, const std::string &names)
{
    return names.empty() ? value : value + " (" + names + ")";
}

static void print_wait(const session *s, const command &c, unsigned n, const wait_req &r,
                       unsigned elapsed)
{
    // Only a done wait says which events ended it; the masks of any other are
    // not events that happened.
    bool done = r.flags == BRIZEL_WAIT_DONE;
    if (s->g.quiet) {
        if (done)
            printf("%s %s %s %u\n", completion_name(r.flags), hex(r.main_mask, 2).c_str(),
                   hex(r.board_mask, 8).c_str(), elapsed);
        else
            printf("%s %u\n", completion_name(r.flags), elapsed);
        return;
    }
    std::string label = c.count == 1 ? "wait" : "wait " + std::to_string(n) + "/" +
                                                    std::to_string(c.count);
    if (done)
        printf("%s: %s, main %s, board %s, %u ms\n", label.c_str(), completion_name(r.flags),
               with_names(hex(r.main_mask, 2), main_names(r.main_mask)).c_str(),
               with_names(hex(r.board_mask, 8), board_names(r.board_mask)).c_str(), elapsed);
    else
        printf("%s: %s, %u ms\n", label.c_str(), completion_name(r.flags), elapsed);
    fflush(stdout);
}

// A wait ends by a board event only when that event is enabled, and the
// library's first open turned every enable off; the main events other than
// the board's come from the bridge whatever the enables say.
void warn_unreachable(session *s, const command &c, uint32_t main_mask, uint32_t board_mask)
{
    if (main_mask & ~BRIZEL_WAIT_MAIN_BOARD)
        return;
    // Only advice: when the enables cannot be read, the wait says the rest.
    int32_t enabled = BRIZEL_GET;
    if (brizel_qor_ioctl(s->handle, BRIZEL_IOCTL_EVENT_ENABLE, &enabled) < 0)
        return;
    uint32_t on = (uint32_t)enabled;
    if ((board_mask & on) != 0 || ((main_mask & BRIZEL_WAIT_MAIN_BOARD) && on != 0))
        return;
    uint32_t wanted = on | (board_mask != 0 ? board_mask : BRIZEL_WAIT_BOARD_ALL);
    if (s->shell) {
        say("brizelctl: %s: none of the events it waits for is enabled (event-enable %s), so no "
            "event can end it unless a line before it enables them:\n"
            "    set event-enable %s\n",
            c.words.c_str(), hex(on, 8).c_str(), hex(wanted, 1).c_str());
        return;
    }
    std::string board = s->g.board_index ? "--board-index " + std::to_string(s->g.board_index) + " "
                                         : "";
    say("brizelctl: %s: none of the events it waits for is enabled (event-enable %s), so no "
        "event can end it unless the same invocation enables them:\n"
        "    brizelctl %sset event-enable %s -- %s\n",
        c.words.c_str(), hex(on, 8).c_str(), board.c_str(), hex(wanted, 1).c_str(),
        c.words.c_str());
}

int run_wait(session *s, const command &c)
{
    int rc = session_board(s);
    if (rc != EXIT_OK)
        return rc;
    warn_unreachable(s, c, c.main_mask, c.board_mask);
    canceller *cancel = canceller_start(s->handle);
    for (unsigned n = 1; n <= c.count && rc == EXIT_OK && !interrupted(); n++) {
        wait_req r = {};
        r.main_mask = c.main_mask;
        r.board_mask = c.board_mask;
        r.timeout_ms = c.timeout_ms;
        auto start = std::chrono::steady_clock::now();
        rc = board_ioctl(s, BRIZEL_IOCTL_WAIT_EVENT, &r, c.words);
        auto took = std::chrono::steady_clock::now() - start;
        if (rc != EXIT_OK)
            break;
        // Not ours, nor a Ctrl-C's: perhaps the library ended it for a board gone.
        if (r.flags == BRIZEL_WAIT_CANCELLED && !interrupted() &&
            (rc = check_not_gone(s, c.words)) != EXIT_OK)
            break;
        if (r.flags == BRIZEL_WAIT_DONE)
            s->waits_done++;
        // The library reports the elapsed time only for a wait with a time-out.
        unsigned elapsed = c.timeout_ms != 0 ? r.timeout_ms
                                             : (unsigned)std::chrono::round<std::chrono::milliseconds>(took).count();
        print_wait(s, c, n, r, elapsed);
    }
    canceller_stop(cancel);
    if (rc == EXIT_OK && interrupted())
        return EXIT_INTERRUPTED;
    return rc;
}
