// list: the boards found, each with its PCI location (board_place.cpp),
// handle and type, and the boards the library left out.
#include <cstdio>

#include "brizel_qor.h"
#include "brizelctl.h"
#include "json.h"
#include "survey.h"
#include "tools/plx_platform.h"

namespace {

// The order is fixed: row_json() uses these values as indexes into its table of state names.
enum class row_kind { board, busy, silent };

// One line of the list, filled by make_row() while the boards are open and printed after they are
// closed, so it holds copies and no reference to the survey.
struct row {
    int index = 0;
    row_kind kind = row_kind::board;
    // The "?" is also a marker: row_json() compares with it and writes null for the location.
    std::string location = "?";
    std::string why_unknown; // of the location, or why the board does not answer
    int handle = 0;
    int32_t type = 0;
};

// The row of a board, or the failure that ends the list.
int make_row(const board_seen &b, bool scan_complete, row *r)
{
    r->index = b.index;
    std::string board = "board " + std::to_string(b.index);
    switch (b.state) {
    // A failure here ends the command before any row is printed, unlike busy and silent boards,
    // which are ordinary rows.
    case board_state::open_failed: return report_failure("open " + board, b.status);
    case board_state::unreadable:
        return report_failure("BRIZEL_IOCTL_REG_READ of configuration space on " + board,
                              b.status);
    // A board that could not be opened here has no place to read, so its location stays "?".
    case board_state::busy: r->kind = row_kind::busy; return EXIT_OK;
    case board_state::silent:
        r->kind = row_kind::silent;
        r->why_unknown = b.why_silent;
        return EXIT_OK;
    case board_state::open: break;
    }
    r->location = board_location(b.place);
    // After an incomplete scan run_list() has already given the one reason for all boards, so it
    // is not repeated for each.
    if (scan_complete)
        r->why_unknown = b.place.why_unknown;
    // This invocation's unshared open keeps out a second one: busy, but placed.
    if (b.own && b.exclusive) {
        r->kind = row_kind::busy;
        return EXIT_OK;
    }
    r->handle = b.handle;
    // The same variable carries the question in and the answer out: it names the query before the
    // call and holds the board type after it.
    r->type = BRIZEL_QUERY_BOARD_TYPE;
    int st = brizel_qor_ioctl(b.handle, BRIZEL_IOCTL_QUERY, &r->type);
    return st < 0 ? report_failure("BRIZEL_IOCTL_QUERY on " + board, st) : EXIT_OK;
}

// Quiet rows have fields parted by single spaces and no padding, and name the state in one word.
// Both formats of the busy row take the same two arguments, so a change to one must keep their
// number and types.
void print_row(const session *s, const row &r)
{
    const char *where = r.location.c_str();
    std::string handle = hex((uint32_t)r.handle, 4), type = hex((uint32_t)r.type, 2);
    switch (r.kind) {
    case row_kind::busy:
        printf(s->g.quiet ? "%d %s busy\n" : "%-6d %-9s busy: open without sharing\n", r.index,
               where);
        return;
    case row_kind::silent:
        if (s->g.quiet)
            printf("%d %s not-answering\n", r.index, where);
        else
            printf("%-6d %-9s does not answer: %s\n", r.index, where, r.why_unknown.c_str());
        return;
    case row_kind::board: break;
    }
    if (s->g.quiet)
        printf("%d %s %s %s\n", r.index, where, handle.c_str(), type.c_str());
    else
        printf("%-6d %-9s %-16s %s\n", r.index, where,
               (handle + " (" + std::to_string(r.handle) + ")").c_str(), type.c_str());
}

// The keys depend on the kind: index, state and location are in each row, while handle and type
// appear only for a board that was opened and queried.
void row_json(json *j, const row &r)
{
    static const char *const states[] = {"open", "busy", "not_answering"};
    json_object(j);
    json_int(j, "index", r.index);
    json_string(j, "state", states[(int)r.kind]);
    if (r.location == "?")
        json_null(j, "location");
    else
        json_string(j, "location", r.location);
    // why_unknown has two meanings, so the kind decides its key: for a silent board it tells why
    // the board does not answer, otherwise why the location is missing.
    if (r.kind == row_kind::silent)
        json_string(j, "why", r.why_unknown);
    else if (!r.why_unknown.empty())
        json_string(j, "location_unknown", r.why_unknown);
    if (r.kind == row_kind::board) {
        json_int(j, "handle", r.handle);
        json_string(j, "handle_hex", hex((uint32_t)r.handle, 4));
        json_int(j, "type", r.type);
        json_string(j, "type_hex", hex((uint32_t)r.type, 2));
    }
    json_end_object(j);
}

void list_json(session *s, const std::vector<row> &rows, const survey &sv)
{
    json j;
    json_begin(&j, s, "list");
    json_array(&j, "boards");
    for (const row &r : rows)
        row_json(&j, r);
    json_end_array(&j);
    json_int(&j, "count", (long long)rows.size());
    // The status is written only when the scan did not complete, so a reader must test "complete"
    // first.
    json_object(&j, "scan");
    json_bool(&j, "complete", sv.scan.end == scan_end::complete);
    if (sv.scan.end != scan_end::complete)
        json_int(&j, "status", sv.scan.status);
    json_end_object(&j);
    platform_json(&j);
    survey_json(&j, sv, bars_shown::no);
    json_print(&j);
}

void list_text(const session *s, const std::vector<row> &rows, const survey &sv)
{
    if (!s->g.quiet)
        printf("%-6s %-9s %-16s %s\n", "index", "location", "handle", "type");
    for (const row &r : rows)
        print_row(s, r);
    if (s->g.quiet)
        return;
    // Reasons for unknown locations follow the table, to keep its columns intact. Silent rows are
    // passed over because print_row() has already shown their reason.
    for (const row &r : rows)
        if (r.kind != row_kind::silent && !r.why_unknown.empty())
            printf("board %d: location not known: %s\n", r.index, r.why_unknown.c_str());
    printf("%u board%s\n", (unsigned)rows.size(), rows.size() == 1 ? "" : "s");
    survey_print_others(sv);
    plx_platform_print();
}

} // namespace

int run_list(session *s, const command &c)
{
    survey sv;
    survey_run(s, survey_depth::boards, &sv);
    bool complete = sv.scan.end == scan_end::complete;
    if (!complete)
        say("brizelctl: the PLX driver did not list its devices (status %d): locations not "
            "known\n",
            sv.scan.status);
    std::vector<row> rows;
    int rc = EXIT_OK;
    // The loop stops at the first failure. The half-filled row is still appended, but the return
    // below discards all the rows.
    for (size_t i = 0; rc == EXIT_OK && i < sv.boards.size(); i++) {
        row r;
        rc = make_row(sv.boards[i], complete, &r);
        rows.push_back(r);
    }
    // The close must follow make_row(), which queries the boards through the survey's handles, and
    // it must precede the return so that the failure path closes them too.
    survey_close(&sv);
    if (rc != EXIT_OK)
        return rc;
    if (c.json)
        list_json(s, rows, sv);
    else
        list_text(s, rows, sv);
    // Flushing first puts the list out ahead of anything survey_warn() may say.
    fflush(stdout);
    // Boards left out do not fail the command here: it returns EXIT_OK and the session's flag
    // carries the fact onward.
    if (survey_warn(s, sv) == EXIT_LEFT_OUT)
        s->left_out = true;
    return EXIT_OK;
}
