// The library and the boards as one invocation or shell holds them: one
// init, one open of a board on the first command that needs it, one close of
// each at the end, because the last close resets the board.
#include <cstdio>

#include "brizel_qor.h"
#include "brizelctl.h"

int report_failure(const std::string &what, int status)
{
    say_status(status);
    say("brizelctl: %s failed: %d (%s)\n", what.c_str(), status, status_text(status).c_str());
    return EXIT_LIBRARY;
}

bool board_answers(int handle, std::string *why)
{
    reg_req r = {BRIZEL_REG_DEF(BRIZEL_SPACE_PCI_CFG, 2, 0x00), 0, 0}; // the vendor ID
    int st = brizel_qor_ioctl(handle, BRIZEL_IOCTL_REG_READ, &r);
    if (st < 0)
        *why = "its configuration space cannot be read: " + std::to_string(st) + " (" +
               status_text(st) + ")";
    else if (r.value == 0xFFFF)
        *why = "its configuration space reads all ones (vendor ID 0xFFFF)";
    else
        return true;
    return false;
}

bool all_ones(uint32_t value, uint32_t bytes)
{
    return bytes >= 4 ? value == 0xFFFFFFFFu : value == (1u << (8 * bytes)) - 1;
}

static void say_silent(const session *s, const std::string &context, const char *seen,
                       const std::string &why)
{
    say("brizelctl: %s: board %d does not answer: %s%s; it may have been removed or lost power\n",
        context.c_str(), s->g.board_index, seen, why.c_str());
}

// seen: what the caller saw of the board, said before why.
static int check_silent(const session *s, const std::string &context, const char *seen)
{
    std::string why;
    if (board_answers(s->handle, &why))
        return EXIT_OK;
    say_silent(s, context, seen, why);
    return EXIT_LIBRARY;
}

int check_answers(const session *s, const std::string &context)
{
    return check_silent(s, context, "it reads all ones, and ");
}

int check_not_gone(const session *s, const std::string &context)
{
    return check_silent(s, context, "");
}

int session_init(session *s)
{
    int st = brizel_qor_init();
    if (st >= 0) {
        s->loaded = true;
        return EXIT_OK;
    }
    report_failure("init", st);
    explain_init_failure(s);
    return EXIT_LIBRARY;
}

int session_board(session *s)
{
    if (s->board_open)
        return EXIT_OK;
    int h = brizel_qor_open(s->g.board_index, s->g.exclusive ? 0 : 1, 1);
    if (h < 0) {
        report_failure("open board " + std::to_string(s->g.board_index), h);
        explain_open_failure(s->g.board_index, h);
        return EXIT_LIBRARY;
    }
    s->held.push_back({s->g.board_index, h, s->g.exclusive});
    s->handle = h;
    s->board_open = true;
    return EXIT_OK;
}

int session_focus(session *s)
{
    s->board_open = false;
    for (const held_board &b : s->held) {
        if (b.index != s->g.board_index)
            continue;
        // Only another open could change the sharing mode, and only after a close that
        // resets the board.
        if (b.exclusive != s->g.exclusive) {
            if (b.exclusive)
                say("brizelctl: board %d is open without sharing since an earlier line, and "
                    "stays so until the shell ends: give --exclusive on each line for it, or "
                    "leave the shell and start it again\n",
                    b.index);
            else
                say("brizelctl: board %d is open shared since an earlier line, and stays so "
                    "until the shell ends: leave out --exclusive for it, or leave the shell and "
                    "start 'brizelctl --exclusive shell'\n",
                    b.index);
            return EXIT_USAGE;
        }
        s->handle = b.handle;
        s->board_open = true;
    }
    return EXIT_OK;
}

int session_close(session *s)
{
    int rc = EXIT_OK;
    for (const held_board &b : s->held) {
        int st = brizel_qor_close(b.handle);
        if (st < 0)
            rc = report_failure("close board " + std::to_string(b.index), st);
    }
    s->held.clear();
    s->board_open = false;
    return rc;
}

int board_ioctl(session *s, int code, void *arg, const std::string &context, int *status)
{
    int rc = session_board(s);
    if (rc != EXIT_OK)
        return rc;
    int st = brizel_qor_ioctl(s->handle, code, arg);
    if (status)
        *status = st;
    if (st >= 0)
        return EXIT_OK;
    // A wait on a board that the library found gone: that is all there is to say.
    std::string why;
    if (st == BRIZEL_E_NODEV && !board_answers(s->handle, &why)) {
        say_silent(s, context, "", why);
        return EXIT_LIBRARY;
    }
    report_failure(context + ": " + ioctl_name(code) + " on board " +
                       std::to_string(s->g.board_index),
                   st);
    // A PLX call failed: perhaps on a board that is gone.
    if (st <= -512 && st >= -539 && !board_answers(s->handle, &why))
        say_silent(s, context, "", why);
    return EXIT_LIBRARY;
}

