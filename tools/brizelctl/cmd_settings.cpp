// get, set and init: the board's setting services.
#include <cstdio>

#include "brizel_qor.h"
#include "brizelctl.h"
#include "json.h"

static std::string format_item(const item_def *it, int32_t v, bool unit)
{
    char buf[64];
    switch (it->format) {
    case item_format::hex:
        return hex((uint32_t)v, it->digits);
    case item_format::dec_hex:
        snprintf(buf, sizeof buf, "%d (%s)", (int)v, hex((uint32_t)v, it->digits).c_str());
        return unit ? buf : std::to_string(v);
    case item_format::dec:
        break;
    }
    snprintf(buf, sizeof buf, "%d%s", (int)v, unit ? it->unit : "");
    return buf;
}

static int item_get(session *s, const item_def *it, const std::string &context, int32_t *v)
{
    // The query takes its item in the block; every other get asks with -1.
    *v = it->query_item >= 0 ? it->query_item : BRIZEL_GET;
    return board_ioctl(s, it->code, v, context);
}

int run_get(session *s, const command &c)
{
    int32_t v = 0;
    int rc = item_get(s, c.item, c.words, &v);
    // A setting read from a board that is gone is made of all ones, which
    // the service may have cut or scaled; a gone board never reads 0.
    if (rc == EXIT_OK && c.item->query_item < 0 && v != 0)
        rc = check_answers(s, c.words);
    if (rc != EXIT_OK)
        return rc;
    if (c.json) {
        json j;
        json_begin(&j, s, "get");
        json_int(&j, "board_index", s->g.board_index);
        json_string(&j, "item", c.item->name);
        json_int(&j, "value", v);
        json_string(&j, "text", format_item(c.item, v, true));
        json_print(&j);
    } else if (s->g.quiet)
        printf("%s\n", format_item(c.item, v, false).c_str());
    else
        printf("%s = %s\n", c.item->name, format_item(c.item, v, true).c_str());
    return EXIT_OK;
}

int run_set(session *s, const command &c)
{
    int32_t v = c.set_value;
    int status = 0;
    int rc = board_ioctl(s, c.item->code, &v, c.words, &status);
    if (rc != EXIT_OK) {
        // The value as typed: the last word of "set ITEM VALUE".
        std::string typed = c.words.substr(c.words.rfind(' ') + 1);
        if (status == BRIZEL_E_INVAL)
            say("brizelctl: set %s: %s\n", c.item->name,
                out_of_range(typed, item_range(c.item)).c_str());
        return rc;
    }
    // Not every service reads its setting back, so ask the board.
    rc = item_get(s, c.item, c.words, &v);
    if (rc == EXIT_OK && !s->g.quiet)
        printf("%s set to %d, reads back %s\n", c.item->name, (int)c.set_value,
               format_item(c.item, v, true).c_str());
    return rc;
}

int run_init(session *s)
{
    int rc = board_ioctl(s, BRIZEL_IOCTL_INITIALIZE, nullptr, "init");
    if (rc == EXIT_OK && !s->g.quiet)
        printf("board %d: registers initialized\n", s->g.board_index);
    return rc;
}
