// demo: the tool's commands in the order a board bring-up takes them.
#include "brizel_qor.h"
#include "brizelctl.h"

static void heading(std::vector<command> *plan, const std::string &text)
{
    command c;
    c.kind = cmd_kind::heading;
    c.text = text;
    plan->push_back(c);
}

void demo_plan(unsigned seconds, std::vector<command> *plan)
{
    const uint32_t channels = BRIZEL_WAIT_BOARD_CHANNEL(0) | BRIZEL_WAIT_BOARD_CHANNEL(1);
    command c;

    heading(plan, "information device");
    c.kind = cmd_kind::info;
    c.words = "info";
    plan->push_back(c);

    heading(plan, "set-up: channel events 0 and 1, time count of 100 ms");
    c = command();
    c.kind = cmd_kind::set;
    c.item = item_find("event-enable");
    c.set_value = (int32_t)channels;
    c.words = "set event-enable 0x3";
    plan->push_back(c);
    c.item = item_find("time-ms");
    c.set_value = 100;
    c.words = "set time-ms 100";
    plan->push_back(c);

    heading(plan, "three waits for channel events 0 and 1, time-out 2000 ms");
    c = command();
    c.kind = cmd_kind::wait;
    c.board_mask = channels;
    c.timeout_ms = 2000;
    c.count = 3;
    c.words = "wait --board 0x3 --timeout 2000 --count 3";
    plan->push_back(c);

    heading(plan, "monitor for " + std::to_string(seconds) + " s");
    c = command();
    c.kind = cmd_kind::monitor;
    c.board_given = true;
    c.board_mask = channels;
    c.seconds = seconds;
    c.words = "monitor --board 0x3 --seconds " + std::to_string(seconds);
    plan->push_back(c);
}
