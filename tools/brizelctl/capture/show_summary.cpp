// capture show --summary: what the selected records did, counted.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <map>

#include "brizel_qor.h"
#include "brizelctl.h"
#include "capture/show.h"
#include "plx/plx_api.h"

namespace {

// Counts by name, in the order the names first came.
struct tally {
    // The map holds positions in rows, not counts. They stay right because rows only grows at its
    // end and is not sorted, so both members must change together, in add().
    std::vector<std::pair<std::string, uint64_t>> rows;
    std::map<std::string, size_t> at;

    // Adding "a", "b", "a" leaves rows as {a, 2}, {b, 1}: a repeated name raises its own row and
    // keeps its first place.
    void add(const std::string &name)
    {
        auto it = at.find(name);
        if (it == at.end()) {
            // The size before push_back is the position that the new row is about to take.
            at[name] = rows.size();
            rows.push_back({name, 1});
        } else {
            rows[it->second].second++;
        }
    }
};

// One set of totals for a whole summary. count() adds one record at a time, and nothing is printed
// until all selected records are in.
struct counts {
    tally calls, ioctls, plx, failures;
    uint64_t reads = 0, writes = 0, others = 0;
    uint64_t done = 0, cancelled = 0, timeout = 0, refused = 0, unknown = 0;
    std::map<uint32_t, uint64_t> threads;
};

// Takes the data block and status of a wait's return. A negative status counts as refused and the
// block is then not looked at.
void count_wait(const std::vector<uint8_t> &block, int32_t status, counts *c)
{
    uint32_t flags = 0;
    if (status < 0) {
        c->refused++;
        return;
    }
    // The bytes are copied out since a byte vector's data need not be read as an integer in place.
    // A block shorter than four bytes leaves flags at 0.
    if (block.size() >= 4)
        memcpy(&flags, block.data(), 4);
    // The whole word is compared, not single bits, so a word equal to none of the three counts as
    // unknown.
    switch (flags) {
    case BRIZEL_WAIT_DONE: c->done++; break;
    case BRIZEL_WAIT_CANCELLED: c->cancelled++; break;
    case BRIZEL_WAIT_TIMEOUT: c->timeout++; break;
    default: c->unknown++; break;
    }
}

// The ioctl code stands in the call record, not in the return, so it is fetched through call_of,
// which show_prepare filled. That index covers the whole section: the call is found even when it
// is not among the selected records.
void count_return(const show_section &x, size_t i, counts *c)
{
    capture_return_body ret;
    std::vector<uint8_t> block;
    if (!x.s->records[i].ret(&ret, &block))
        return;
    std::string name = cap_call_name(ret.call);
    capture_call_body call{};
    // SHOW_NO_RECORD is no index into records, so it must be ruled out before the lookup.
    bool paired = x.call_of[i] != SHOW_NO_RECORD && x.s->records[x.call_of[i]].call(&call, nullptr);
    // An ioctl return without its call keeps the bare name and enters none of the wait counts.
    if (paired && ret.call == CAPTURE_IOCTL) {
        name += " " + show_ioctl(call.arg[1]);
        if (call.arg[1] == BRIZEL_IOCTL_WAIT_EVENT)
            count_wait(block, ret.status, c);
    }
    if (ret.status < 0)
        c->failures.add(name + " " + show_call_status(ret.call, ret.status));
}

// Each record counts for its thread, even one that fits no branch below.
void count(const show_section &x, size_t i, counts *c)
{
    const cap_record &r = x.s->records[i];
    c->threads[r.thread]++;
    capture_call_body call;
    capture_plx_body plx;
    capture_reg_body reg;
    if (r.call(&call, nullptr)) {
        c->calls.add(cap_call_name(call.call));
        // Ioctls are counted at their call but waits at their return, so the two numbers can
        // differ when the selection holds only one of the pair.
        if (call.call == CAPTURE_IOCTL)
            c->ioctls.add(show_ioctl(call.arg[1]));
    } else if (r.kind == CAPTURE_RECORD_RETURN) {
        count_return(x, i, c);
    } else if (r.plx(&plx, nullptr)) {
        c->plx.add(cap_plx_name(plx.function));
        if (plx.status != PLX_STATUS_OK)
            c->failures.add(std::string(cap_plx_name(plx.function)) + " " +
                            show_plx_status(plx.status));
    } else if (r.reg(&reg)) {
        // Picks the counter to raise, so that an access which is neither read nor write is still
        // counted.
        uint64_t *n = reg.access == CAPTURE_REG_READ    ? &c->reads
                      : reg.access == CAPTURE_REG_WRITE ? &c->writes
                                                   : &c->others;
        ++*n;
    }
}

void row(FILE *out, int indent, const std::string &name, uint64_t n, const char *unit = "")
{
    // The name's width shrinks as the indent grows, 48 at indent 4 and 46 at indent 6, so the
    // numbers line up. A longer name is not cut but pushes its number to the right.
    fprintf(out, "%*s%-*s %8" PRIu64 "%s\n", indent, "", 52 - indent, name.c_str(), n, unit);
}

void rows(FILE *out, const char *heading, const tally &t)
{
    fprintf(out, "  %s\n", heading);
    if (t.rows.empty())
        fprintf(out, "    none\n");
    for (const auto &r : t.rows)
        row(out, 4, r.first, r.second);
}

} // namespace

// selected holds indices into the section's records, and x must have been through show_prepare.
void show_summary(const show_section &x, const std::vector<size_t> &selected, FILE *out)
{
    counts c;
    int64_t first = 0, last = 0;
    for (size_t k = 0; k < selected.size(); k++) {
        count(x, selected[k], &c);
        int64_t t = show_since_start(*x.s, x.s->records[selected[k]]);
        // The first record sets both ends, since starting from 0 would give times 5 and 9 a false
        // start of 0. After that min and max are taken, so the records need not be in order of
        // time.
        first = k == 0 ? t : std::min(first, t);
        last = k == 0 ? t : std::max(last, t);
    }
    // A damaged file's times may lie further apart than a signed span holds.
    uint64_t span = (uint64_t)last - (uint64_t)first;
    // A span above INT64_MAX is printed as INT64_MAX, as show_ms_text takes a signed value. With
    // nothing selected both ends are 0.
    fprintf(out, "  records %" PRIu64 ", from %s to %s ms (%s ms)\n", (uint64_t)selected.size(),
            show_ms_text(first).c_str(), show_ms_text(last).c_str(),
            show_ms_text(span > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)span).c_str());
    fprintf(out, "  calls\n");
    if (c.calls.rows.empty())
        fprintf(out, "    none\n");
    for (const auto &r : c.calls.rows) {
        row(out, 4, r.first, r.second);
        // The ioctl codes are printed inside the calls list, under their own call, which is why
        // this list does not go through rows().
        if (r.first == cap_call_name(CAPTURE_IOCTL))
            for (const auto &i : c.ioctls.rows)
                row(out, 6, i.first, i.second);
    }
    rows(out, "PLX calls", c.plx);
    fprintf(out, "  register accesses\n");
    row(out, 4, "reads", c.reads);
    row(out, 4, "writes", c.writes);
    if (c.others)
        row(out, 4, "of no known access", c.others);
    rows(out, "failures (negative statuses, PLX statuses other than PLX_STATUS_OK)", c.failures);
    fprintf(out, "  waits (BRIZEL_IOCTL_WAIT_EVENT)\n");
    row(out, 4, "done", c.done);
    row(out, 4, "cancelled", c.cancelled);
    row(out, 4, "timeout", c.timeout);
    row(out, 4, "refused", c.refused);
    if (c.unknown)
        row(out, 4, "of no known completion", c.unknown);
    // The busiest first; of two as busy, the lower number.
    std::vector<std::pair<uint32_t, uint64_t>> threads(c.threads.begin(), c.threads.end());
    // The map yields threads by rising number and the stable sort keeps that order among equals: 3
    // with 4 records, 7 with 4 and 9 with 6 come out as 9, 3, 7.
    std::stable_sort(threads.begin(), threads.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    fprintf(out, "  busiest threads\n");
    if (threads.empty())
        fprintf(out, "    none\n");
    for (size_t k = 0; k < threads.size() && k < 5; k++)
        row(out, 4, "thread " + std::to_string(threads[k].first), threads[k].second, " records");
}
