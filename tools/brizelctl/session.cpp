// The library and the board as one invocation holds them: one init, one
// open on the first command that needs the board, one close at the end,
// because the last close resets the board.
#include <cstdio>

#include "brizel_qor.h"
#include "brizelctl.h"

int report_failure(const std::string &what, int status)
{
    fprintf(stderr, "brizelctl: %s failed: %d (%s)\n", what.c_str(), status,
            status_text(status).c_str());
    return EXIT_LIBRARY;
}

int session_init(const session *s)
{
    int st = brizel_qor_init();
    if (st >= 0)
        return EXIT_OK;
    report_failure("init", st);
    explain_init_failure(s->watch);
    return EXIT_LIBRARY;
}

int session_board(session *s)
{
    if (s->board_open)
        return EXIT_OK;
    int h = brizel_qor_open(s->g.board_index, s->g.exclusive ? 0 : 1, 1);
    if (h < 0)
        return report_failure("open board " + std::to_string(s->g.board_index), h);
    s->handle = h;
    s->board_open = true;
    return EXIT_OK;
}

int session_close(session *s)
{
    if (!s->board_open)
        return EXIT_OK;
    s->board_open = false;
    int st = brizel_qor_close(s->handle);
    return st < 0 ? report_failure("close board " + std::to_string(s->g.board_index), st)
                  : EXIT_OK;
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
    return report_failure(context + ": " + ioctl_name(code) + " on board " +
                              std::to_string(s->g.board_index),
                          st);
}
