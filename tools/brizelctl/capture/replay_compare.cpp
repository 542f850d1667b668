// The replay's capture held against the recorded one, thread by thread in
// each thread's order: every field of every record but what depends on the
// clock or the process (docs/capture.md).
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "brizel_qor.h"
#include "capture/replay.h"

namespace {

constexpr size_t before_count = 5;

enum {
    CALL_BLOCK = sizeof(capture_call_body),
    RETURN_BLOCK = sizeof(capture_return_body),
    PLX_DURATION = 8,
    PLX_DATA = sizeof(capture_plx_body),
    WAIT_TIMEOUT = 20
};

bool wait_code(int32_t request)
{
    uint32_t code = (uint32_t)request;
    return (code & 0xFFu) == BRIZEL_IOCTL_TYPE &&
           BRIZEL_IOCTL_NUMBER(code) == BRIZEL_IOCTL_NUMBER(BRIZEL_IOCTL_WAIT_EVENT);
}

void blank(std::vector<uint8_t> *b, size_t from, size_t length)
{
    for (size_t i = from; i < from + length && i < b->size(); i++)
        (*b)[i] = 0;
}

// What a record may differ in: the call it belongs to, for a return.
struct record_context {
    const replay_call *call = nullptr;
};

// The body with what the clock or the process decides set to zero.
std::vector<uint8_t> comparable(const cap_record &r, const record_context &ctx)
{
    std::vector<uint8_t> b = r.body;
    switch (r.kind) {
    case CAPTURE_RECORD_CALL:
        if (ctx.call && ctx.call->stretched)
            blank(&b, CALL_BLOCK + WAIT_TIMEOUT, 4);
        break;
    case CAPTURE_RECORD_RETURN:
        if (ctx.call && ctx.call->head.call == REC_IOCTL && wait_code(ctx.call->head.arg[1]))
            blank(&b, RETURN_BLOCK + WAIT_TIMEOUT, 4);
        break;
    case CAPTURE_RECORD_PLX: {
        blank(&b, PLX_DURATION, 4);
        uint8_t f = b.empty() ? 0xFF : b[0];
        if (f == PLXSIM_PCI_BAR_MAP || f == PLXSIM_PCI_BAR_UNMAP)
            blank(&b, PLX_DATA, b.size());
        break;
    }
    default:
        break;
    }
    return b;
}

bool same(const cap_session &sa, const cap_record &a, const cap_session &sb, const cap_record &b,
          const record_context &ctx)
{
    return a.kind == b.kind &&
           cap_location_text(sa.location(a.interface)) ==
               cap_location_text(sb.location(b.interface)) &&
           comparable(a, ctx) == comparable(b, ctx);
}

using thread_records = std::map<uint32_t, std::vector<const cap_record *>>;

thread_records by_thread(const cap_session &s)
{
    thread_records t;
    for (const cap_record &r : s.records)
        if (r.kind != CAPTURE_RECORD_SESSION)
            t[r.thread].push_back(&r);
    return t;
}

std::vector<std::string> records_before(const cap_session &s, uint64_t seq, uint64_t start)
{
    std::vector<std::string> out;
    for (const cap_record &r : s.records)
        if (r.kind != CAPTURE_RECORD_SESSION && r.seq < seq)
            out.push_back(replay_record_text(s, r, start));
    if (out.size() > before_count)
        out.erase(out.begin(), out.end() - (long)before_count);
    return out;
}

} // namespace

replay_divergence replay_compare(const cap_session &captured, const replay_plan &plan,
                                 const run_result &run, uint64_t stop)
{
    replay_divergence d;
    const cap_session &w = run.witness;
    uint64_t w_start = w.records.empty() ? 0 : w.records.front().time_ns;
    thread_records mine = by_thread(captured), theirs = by_thread(w);
    std::map<uint32_t, uint32_t> played; // captured thread: the replay's
    for (size_t ti = 0; ti < plan.threads.size() && ti < run.thread_of.size(); ti++)
        if (run.thread_of[ti] != 0)
            played[plan.threads[ti].number] = run.thread_of[ti];
    std::map<uint64_t, const replay_call *> call_at;
    for (const replay_call &c : plan.calls) {
        call_at[c.seq] = &c;
        if (c.ret_seq != REPLAY_NO_RECORD)
            call_at[c.ret_seq] = &c;
    }

    std::map<uint32_t, size_t> next; // by captured thread: its records compared
    std::set<uint32_t> cut;          // captured threads the stop cut short
    replay_divergence stopped;       // the first record the stop cut off
    for (const cap_record &r : captured.records) {
        if (r.kind == CAPTURE_RECORD_SESSION || cut.count(r.thread))
            continue;
        size_t i = next[r.thread]++;
        record_context ctx;
        auto c = call_at.find(r.seq);
        if (c != call_at.end())
            ctx.call = c->second;
        auto p = played.find(r.thread);
        const std::vector<const cap_record *> *got =
            p != played.end() && theirs.count(p->second) ? &theirs[p->second] : nullptr;
        if (got && i < got->size() && same(captured, r, w, *(*got)[i], ctx))
            continue;
        d.found = true;
        d.seq = r.seq;
        d.expected = replay_record_text(captured, r, plan.start_ns);
        d.missing = !got || i >= got->size();
        if (!d.missing) {
            d.happened = replay_record_text(w, *(*got)[i], w_start);
            d.after_stop = (*got)[i]->seq > run.stop_seq;
        }
        else if (p == played.end())
            d.happened = "nothing: no thread of the replay played thread " +
                         std::to_string(r.thread);
        else
            d.happened = "nothing more from the thread that played thread " +
                         std::to_string(r.thread);
        d.before = records_before(captured, r.seq, plan.start_ns);
        // What a stop left unmade, or made after it, is the stop's; but a
        // record made where a miss was is the miss's.
        bool unmade = run.end != run_end::done &&
                      (d.missing ||
                       (d.after_stop && !(run.end == run_end::missed && d.seq <= stop)));
        if (!unmade)
            return d;
        if (!stopped.found) {
            stopped = d;
            stopped.stops = true;
        }
        cut.insert(r.thread);
        d = replay_divergence{};
    }
    if (stopped.found)
        return stopped;
    if (!plan.ended)
        return d; // a capture cut short says nothing of what came after

    // A record too many: the first one, by the replay's order.
    const cap_record *extra = nullptr;
    uint32_t of = 0;
    std::map<uint32_t, uint32_t> playing; // the replay's thread: the captured one
    for (const auto &kv : played)
        playing[kv.second] = kv.first;
    for (const auto &kv : theirs) {
        if (kv.first == run.player)
            continue;
        auto t = playing.find(kv.first);
        size_t had = t == playing.end() ? 0 : mine[t->second].size();
        if (kv.second.size() > had && (!extra || kv.second[had]->seq < extra->seq)) {
            extra = kv.second[had];
            of = t == playing.end() ? 0 : t->second;
        }
    }
    if (!extra)
        return d;
    d.found = true;
    d.expected = of ? "nothing more from thread " + std::to_string(of)
                    : "nothing: the capture has no such thread";
    d.happened = replay_record_text(w, *extra, w_start);
    d.before = records_before(captured, REPLAY_NO_RECORD, plan.start_ns);
    return d;
}
