// get, set and init: the board's setting services.
#include <cstdio>

#include "brizel_qor.h"
#include "cli.h"
#include "json.h"

namespace {

std::string list_items(bool settable_only)
{
    std::string out = "\nItems:\n";
    for (int i = 0; i < k_item_count; i++) {
        const item_def &it = k_items[i];
        if (settable_only && !it.settable)
            continue;
        char line[160];
        std::string help = item_help(it);
        if (it.settable)
            snprintf(line, sizeof line, "  %-13s %s; %s\n", it.name, help.c_str(),
                     item_range(&it).c_str());
        else
            snprintf(line, sizeof line, "  %-13s %s; read only\n", it.name, help.c_str());
        out += line;
    }
    return out;
}

std::vector<std::string> item_names(bool settable_only)
{
    std::vector<std::string> names;
    for (int i = 0; i < k_item_count; i++)
        if (!settable_only || k_items[i].settable)
            names.push_back(k_items[i].name);
    return names;
}

// set takes the read-only items too, to say that they are.
void add_item(CLI::App *sub, raw *r)
{
    CLI::Validator items = CLI::IsMember(item_names(false));
    items.description("");
    add_text(sub, r, "ITEM", "setting, below")->required()->type_name("")->check(items);
}

} // namespace

void get_options(CLI::App *sub, raw *r)
{
    add_item(sub, r);
    add_json(sub, r);
    sub->footer(list_items(false));
}

void set_options(CLI::App *sub, raw *r)
{
    add_item(sub, r);
    add_text(sub, r, "VALUE", "new value")->required()->type_name("")->check(k_number);
    sub->footer(list_items(true));
}

int get_convert(const CLI::App &, const raw &r, command *c)
{
    c->item = item_find(text_of(r, "ITEM"));
    return -1;
}

int set_convert(const CLI::App &, const raw &r, command *c)
{
    std::string item = text_of(r, "ITEM"), value = text_of(r, "VALUE");
    c->item = item_find(item);
    if (!c->item->settable)
        return usage(item + " is read only");
    // Beyond this the value would reach the library as negative, and -1 as a
    // read; anything up to it goes to the library, which decides.
    uint32_t v = 0;
    if (parse_number(value, &v) != number_kind::ok || v > 0x7FFFFFFFu)
        return usage("set " + item + ": " + out_of_range(value, item_range(c->item)));
    c->set_value = (int32_t)v;
    return -1;
}

std::vector<std::string> get_words()
{
    return item_names(false);
}

std::vector<std::string> set_words()
{
    return item_names(true);
}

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

int run_init(session *s, const command &)
{
    int rc = board_ioctl(s, BRIZEL_IOCTL_INITIALIZE, nullptr, "init");
    if (rc == EXIT_OK && !s->g.quiet)
        printf("board %d: registers initialized\n", s->g.board_index);
    return rc;
}
