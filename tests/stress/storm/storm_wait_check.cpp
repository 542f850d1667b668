// What an accepted wait may hand back: one completion status, the events in
// one mask only and a subset of what was asked, nothing in the fields it
// never reports.
#include <cstdio>

#include "tests/stress/storm/storm.h"

namespace
{

// Main events as the interrupt service raises them, each a pass of its own.
const uint32_t main_raised[] = {
    BRIZEL_WAIT_MAIN_IRQ | BRIZEL_WAIT_MAIN_DMA0, BRIZEL_WAIT_MAIN_IRQ | BRIZEL_WAIT_MAIN_DMA1,
    BRIZEL_WAIT_MAIN_IRQ | BRIZEL_WAIT_MAIN_BOARD, BRIZEL_WAIT_MAIN_IRQ | BRIZEL_WAIT_MAIN_OTHER,
    BRIZEL_WAIT_MAIN_SPURIOUS};

bool main_from_one_pass(uint32_t asked, uint32_t got)
{
    for (uint32_t raised : main_raised)
        if ((asked & raised) == got) return true;
    return false;
}

std::string describe(const char *what, const wait_req &asked, const wait_req &got)
{
    char text[256];
    snprintf(text, sizeof text,
             "%s: asked main 0x%X board 0x%X timeout %u; got flags %u main 0x%X board 0x%X "
             "spare 0x%X 0x%X count %u",
             what, asked.main_mask, asked.board_mask, asked.timeout_ms, got.flags, got.main_mask,
             got.board_mask, got.spare_mask_1, got.spare_mask_2, got.count);
    return text;
}

} // namespace

std::string storm_check_wait_record(const wait_req &asked, const wait_req &got)
{
    if (got.spare_mask_1 != 0 || got.spare_mask_2 != 0 || got.count != 0)
        return describe("a field a wait never reports is set", asked, got);
    if (asked.timeout_ms == 0 && got.timeout_ms != 0)
        return describe("a wait without time-out reports an elapsed time", asked, got);
    bool main_hit = got.main_mask != 0, board_hit = got.board_mask != 0;
    switch (got.flags) {
    case BRIZEL_WAIT_TIMEOUT:
        if (main_hit || board_hit) return describe("a timed-out wait reports events", asked, got);
        return "";
    case BRIZEL_WAIT_DONE:
    case BRIZEL_WAIT_CANCELLED: break;
    default: return describe("not exactly one completion status", asked, got);
    }
    if (main_hit == board_hit)
        return describe("an ended wait reports events in both masks or in none", asked, got);
    if ((got.main_mask & ~asked.main_mask) != 0 || (got.board_mask & ~asked.board_mask) != 0)
        return describe("an ended wait reports events it did not ask for", asked, got);
    if (got.flags == BRIZEL_WAIT_DONE && main_hit &&
        !main_from_one_pass(asked.main_mask, got.main_mask))
        return describe("main events that no single pass raises", asked, got);
    // The board routine reports either channels or the control event.
    if (got.flags == BRIZEL_WAIT_DONE && (got.board_mask & BRIZEL_WAIT_BOARD_CONTROL) != 0 &&
        got.board_mask != BRIZEL_WAIT_BOARD_CONTROL)
        return describe("channel and control events reported by one pass", asked, got);
    return "";
}
