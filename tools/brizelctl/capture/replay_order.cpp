// The order of each board's waits, as their results show it: which wait was
// pending when a notification was decoded, a cancel ran or a count was
// taken. The capture records when a wait was made and when it returned, not
// when the library took it in; this follows the library's wait list
// (driver/wait.cpp) and what a decode wakes (os/os_irq.cpp, board/board.cpp)
// over the records, in their order, and keeps a wait out of the list until
// a result needs it there. What it finds becomes edges of the plan's graph:
// a wait pending before what ended it, taken in only after what would have
// ended it otherwise. It only orders the replay; the comparison judges it.
#include <algorithm>
#include <cstring>
#include <map>

#include "brizel_qor.h"
#include "capture/replay.h"
#include "plx/plx_api.h"

namespace {

constexpr uint64_t never = UINT64_MAX;
// How much longer a wait that timed out, and that a count saw pending, is
// made: room for the replay to come later than the capture did.
constexpr uint32_t counted_margin_ms = 200;
// How many records after its return a wait gone by its time-out is kept
// behind the passes that would have ended it.
constexpr uint64_t time_out_span = 4096;
enum { WAIT_TIMEOUT = 20 };
constexpr uint32_t control_event = BRIZEL_CONTROL_EVENT_ENABLE | BRIZEL_CONTROL_EVENT_FLAG;

uint64_t at(uint64_t seq, uint64_t sub) { return seq * REPLAY_SLOTS + sub; }

uint32_t dword(const std::vector<uint8_t> &b, size_t offset)
{
    uint32_t v = 0;
    if (b.size() >= offset + 4)
        memcpy(&v, b.data() + offset, 4);
    return v;
}

bool ioctl_of(const replay_call &c, uint32_t code)
{
    uint32_t r = (uint32_t)c.head.arg[1];
    return c.head.call == REC_IOCTL && (r & 0xFFu) == BRIZEL_IOCTL_TYPE &&
           BRIZEL_IOCTL_NUMBER(r) == BRIZEL_IOCTL_NUMBER(code) &&
           BRIZEL_IOCTL_SIZE(r) == BRIZEL_IOCTL_SIZE(code);
}

wait_pass pass_of(uint32_t status, uint32_t main, uint32_t board, uint32_t s1 = 0, uint32_t s2 = 0)
{
    return wait_pass{status, {main, board, s1, s2}};
}

// What a pass gives a wait that asked for `want`: false when it ends it not.
bool hits(const uint32_t want[4], const wait_pass &p, uint32_t out[4])
{
    for (int i = 0; i < 4; i++) {
        uint32_t h = want[i] & p.mask[i];
        if (h == 0)
            continue;
        memset(out, 0, 4 * sizeof *out);
        out[i] = h;
        return true;
    }
    return false;
}

struct wait_info {
    size_t call;
    uint32_t want[4];
    uint32_t flags;   // how it ended
    uint32_t got[4];  // what it ended with
    uint64_t linked_at = 0; // the op that showed it pending
    std::vector<size_t> counted_by; // the returns of the counts that saw it pending
};

// What comes to a board's wait list, each at its place (`key`): a wait made
// (entry), and returned by its time-out or otherwise; a count; a pass of a
// cancel, of a last close or the unload (cancel_all), or of a decode.
enum class op_kind { entry, count, cancel, cancel_all, decode, timeout, returned };

struct op {
    op_kind kind = op_kind::entry;
    uint64_t key = 0;
    size_t wait = 0;    // entry, timeout, returned: the wait
    size_t call = 0;    // count, cancel, cancel_all: the call
    size_t before = plan_graph::none, after_step = plan_graph::none; // its start and end
    std::vector<wait_pass> passes;
    uint32_t masks[4] = {0, 0, 0, 0}; // count
    uint32_t count = 0;               // count, cancel: its result
    uint64_t start_seq = 0; // the record after which it may have run
};

op make_op(op_kind kind, uint64_t key, size_t wait = 0)
{
    op o;
    o.kind = kind;
    o.key = key;
    o.wait = wait;
    return o;
}

struct orderer {
    const cap_session &s;
    replay_plan &p;
    plan_graph &g;
    std::vector<wait_info> waits;
    std::map<uint32_t, std::vector<op>> boards; // by interface

    void doubt(size_t call, const std::string &why)
    {
        const replay_call &c = p.calls[call];
        p.doubts.emplace_back(c.ret_seq != REPLAY_NO_RECORD ? c.ret_seq : c.seq, why);
    }

    uint64_t key(size_t step) const { return p.schedule[step].key; }

    void collect_calls()
    {
        for (size_t i = 0; i < p.calls.size(); i++) {
            const replay_call &c = p.calls[i];
            if (c.board == 0 || c.ret_seq == REPLAY_NO_RECORD)
                continue;
            std::vector<op> &ops = boards[c.board];
            uint64_t done = at(c.ret_seq, 0);
            if (c.waits) {
                wait_info w{i, {}, 0, {}, 0, {}};
                for (int k = 0; k < 4; k++)
                    w.want[k] = dword(c.in, 4 + 4 * k);
                const std::vector<uint8_t> out = out_block(c);
                w.flags = dword(out, 0);
                for (int k = 0; k < 4; k++)
                    w.got[k] = dword(out, 4 + 4 * k);
                waits.push_back(w);
                ops.push_back(make_op(op_kind::entry, key(g.enter[i]), waits.size() - 1));
                ops.push_back(make_op(c.timed_out ? op_kind::timeout : op_kind::returned, done,
                                      waits.size() - 1));
            } else if (c.status == 0 && (ioctl_of(c, BRIZEL_IOCTL_WAIT_STATUS) ||
                                         ioctl_of(c, BRIZEL_IOCTL_WAIT_CANCEL))) {
                // Its pass or count comes just before its return: the board's
                // lock may have kept it from it since its start.
                bool cancel = ioctl_of(c, BRIZEL_IOCTL_WAIT_CANCEL);
                op o = make_op(cancel ? op_kind::cancel : op_kind::count, done);
                o.call = i;
                o.before = g.enter[i];
                o.after_step = g.returned[i];
                o.start_seq = c.seq;
                for (int k = 0; k < 4; k++)
                    o.masks[k] = dword(c.in, 4 + 4 * k);
                o.count = dword(out_block(c), 24);
                if (cancel)
                    o.passes.push_back(pass_of(BRIZEL_WAIT_CANCELLED, o.masks[0], o.masks[1],
                                               o.masks[2], o.masks[3]));
                ops.push_back(o);
            } else if (c.head.call == REC_CLOSE) {
                uint64_t seq = last_close_cancel(c);
                if (seq == never)
                    continue;
                op o = make_op(op_kind::cancel_all, at(seq, 0));
                o.call = i;
                o.before = g.enter[i];
                o.after_step = g.returned[i];
                o.start_seq = c.seq;
                o.passes.push_back(pass_of(BRIZEL_WAIT_CANCELLED, ~0u, ~0u, ~0u, ~0u));
                ops.push_back(o);
            }
        }
    }

    std::vector<uint8_t> out_block(const replay_call &c) const
    {
        auto it = std::lower_bound(s.records.begin(), s.records.end(), c.ret_seq,
                                   [](const cap_record &r, uint64_t q) { return r.seq < q; });
        capture_return_body h;
        std::vector<uint8_t> b;
        if (it != s.records.end() && it->seq == c.ret_seq)
            (void)it->ret(&h, &b);
        return b;
    }

    // A last close resets the board and then ends its waits, before it lets
    // the bridge's sources off: the place of that first PLX call after its
    // writes, or never for a close that left the board open.
    uint64_t last_close_cancel(const replay_call &c) const
    {
        const replay_thread &t = p.threads[c.thread];
        bool wrote = false;
        for (size_t k = 0; k < t.script.size(); k++) {
            uint64_t seq = t.step_seq[k];
            if (seq <= c.seq || seq >= c.ret_seq)
                continue;
            if (t.script[k].call == PLXSIM_BAR_WRITE)
                wrote = true;
            else if (wrote && t.script[k].call != PLXSIM_BAR_READ)
                return seq;
        }
        return never;
    }

    // A decode's passes, from the status it was given and what the board's
    // interrupt routine read after it.
    void collect_decodes()
    {
        for (size_t ti = 0; ti < p.threads.size(); ti++) {
            const replay_thread &t = p.threads[ti];
            if (t.role != thread_role::interrupt || t.dev < 0)
                continue;
            uint32_t board = p.devices[(size_t)t.dev].interface;
            for (size_t k = 0; k < t.script.size(); k++) {
                if (t.script[k].call != PLXSIM_NOTIFICATION_STATUS ||
                    t.script[k].status != PLX_STATUS_OK)
                    continue;
                op o = make_op(op_kind::decode, 0);
                o.before = g.irq[ti][k];
                size_t next = k + 1;
                std::vector<uint32_t> reads;
                for (; next < t.script.size() && (t.script[next].call == PLXSIM_BAR_READ ||
                                                  t.script[next].call == PLXSIM_BAR_WRITE);
                     next++)
                    if (t.script[next].call == PLXSIM_BAR_READ)
                        reads.push_back(t.script[next].arg[3]);
                // It runs under the board's register lock, from where the
                // routine's first access shows it; without one, at some time
                // after the status and before the thread's next record.
                o.start_seq = t.step_seq[k];
                o.key = next > k + 1              ? at(t.step_seq[k + 1], 0)
                        : next < t.script.size() ? at(t.step_seq[next], 0)
                                                 : at(t.step_seq[k], 3);
                if (next < t.script.size())
                    o.after_step = g.taken[ti][next];
                o.passes = decode_passes(t.script[k].arg[0], reads);
                boards[board].push_back(o);
            }
        }
    }

    std::vector<wait_pass> decode_passes(uint32_t sources, const std::vector<uint32_t> &reads)
    {
        const uint32_t done = BRIZEL_WAIT_DONE;
        std::vector<wait_pass> v;
        if (sources & PLX_INT_DMA_0)
            v.push_back(pass_of(done, BRIZEL_WAIT_MAIN_IRQ | BRIZEL_WAIT_MAIN_DMA0, 0));
        if (sources & PLX_INT_DMA_1)
            v.push_back(pass_of(done, BRIZEL_WAIT_MAIN_IRQ | BRIZEL_WAIT_MAIN_DMA1, 0));
        if (sources & PLX_INT_LOCAL_MASK) {
            // The enables, then the flags; the control register when no
            // enabled flag is set.
            uint32_t pending =
                reads.size() >= 2 ? reads[0] & reads[1] & BRIZEL_WAIT_BOARD_CHANNELS : 0;
            if (pending != 0)
                v.push_back(pass_of(done, 0, pending));
            else if (reads.size() >= 3 && (reads[2] & control_event) == control_event)
                v.push_back(pass_of(done, 0, BRIZEL_WAIT_BOARD_CONTROL));
            else
                v.push_back(pass_of(done, BRIZEL_WAIT_MAIN_SPURIOUS, 0));
            v.push_back(pass_of(done, BRIZEL_WAIT_MAIN_IRQ | BRIZEL_WAIT_MAIN_BOARD, 0));
        }
        if (!(sources & (PLX_INT_DMA_0 | PLX_INT_DMA_1 | PLX_INT_LOCAL_MASK)))
            v.push_back(pass_of(done, BRIZEL_WAIT_MAIN_IRQ | BRIZEL_WAIT_MAIN_OTHER, 0));
        return v;
    }

    void collect_unload()
    {
        if (g.unload == plan_graph::none)
            return;
        for (auto &kv : boards) {
            op o = make_op(op_kind::cancel_all, key(g.unload));
            o.before = g.unload;
            o.start_seq = key(g.unload) / REPLAY_SLOTS;
            o.passes.push_back(pass_of(BRIZEL_WAIT_CANCELLED, ~0u, ~0u, ~0u, ~0u));
            kv.second.push_back(o);
        }
    }

    // ---- one board's list, in the order of the ops ----

    // What came to a wait and where the replay can see it done: taken in
    // (it is pending), ended (its pass is done), timed out (it returned).
    struct change {
        uint64_t key;
        size_t step;
        size_t wait;
        size_t ender = plan_graph::none; // an end by a pass: where that pass began
    };

    struct state {
        std::vector<size_t> limbo;  // made, not yet known to be pending
        std::vector<size_t> linked; // known to be pending
        // Returned, not ended by what came before: a pass that began before
        // the return may be it, even one that stands later, as a decode
        // without a register access stands at its thread's next record.
        std::vector<size_t> returning;
        std::vector<change> changes;
        // Gone by their time-outs, not yet behind a decode that would have
        // ended them.
        std::vector<size_t> timed_out;
    };

    uint64_t return_seq(size_t w) const { return p.calls[waits[w].call].ret_seq; }

    // A count or cancel runs in the replay where its call starts: after
    // whatever the capture shows came before its result, of the waits it
    // can see.
    void after_changes(const state &st, const op &o, const std::vector<size_t> &but)
    {
        for (auto it = st.changes.rbegin(); it != st.changes.rend() && it->key > key(o.before);
             ++it)
            if (it->key < o.key && counted(it->wait, o.masks) &&
                std::find(but.begin(), but.end(), it->wait) == but.end())
                g.after(it->step, o.before);
    }

    size_t enter_of(size_t w) const { return g.enter[waits[w].call]; }
    size_t pending_of(size_t w) const { return g.pending[waits[w].call]; }
    size_t returned_of(size_t w) const { return g.returned[waits[w].call]; }

    static void drop(std::vector<size_t> *v, size_t w)
    {
        v->erase(std::remove(v->begin(), v->end(), w), v->end());
    }

    bool ends_as(size_t w, const wait_pass &pass, const uint32_t got[4]) const
    {
        const wait_info &x = waits[w];
        return x.flags == pass.status && memcmp(x.got, got, sizeof x.got) == 0;
    }

    // A wait that returned ended by this op before the op's next record
    // shows it done already then: the waits made after that return were not
    // there yet.
    uint64_t done_by(const state &st, const op &o) const
    {
        uint64_t cut = never;
        for (size_t w : st.returning) {
            uint32_t got[4];
            for (const wait_pass &pass : o.passes)
                if (return_seq(w) > o.start_seq && hits(waits[w].want, pass, got)) {
                    if (ends_as(w, pass, got))
                        cut = std::min(cut, return_seq(w));
                    break;
                }
        }
        return cut;
    }

    uint64_t made_seq(size_t w) const { return p.calls[waits[w].call].seq; }

    uint64_t time_of(uint64_t seq) const
    {
        auto it = std::lower_bound(s.records.begin(), s.records.end(), seq,
                                   [](const cap_record &r, uint64_t q) { return r.seq < q; });
        return it != s.records.end() ? it->time_ns : 0;
    }

    // A wait that ended by its time-out, hit by a pass nearer its return
    // than its making: it was pending before the pass, and gone by then.
    bool timed_out_before(size_t w, const op &o) const
    {
        const replay_call &c = p.calls[waits[w].call];
        if (!c.timed_out || o.before == plan_graph::none)
            return false;
        uint64_t made = time_of(c.seq), back = time_of(c.ret_seq), at_pass = time_of(o.start_seq);
        return at_pass > made && at_pass - made > (back > at_pass ? back - at_pass : 0);
    }

    // Each wait a pass would end: ended by it when that is how the capture
    // has it end, else kept out of the list until the pass is done, or gone
    // by its time-out before it.
    // A wait that its time-out ended before a pass began, and that the pass
    // would have ended: the replay may have made it later than the capture
    // did, and its time-out then ends later, so the pass waits for its
    // return. Later decodes follow the first that would have ended it; one
    // that none comes near is let go after a while. A decode also follows a
    // wait that returned between its status and its place: the wait left the
    // list before the decode's pass, or the pass would have ended it.
    void after_time_outs(state &st, const op &o)
    {
        for (size_t k = 0; k < st.timed_out.size();) {
            size_t w = st.timed_out[k];
            uint64_t back = return_seq(w);
            if (back >= o.start_seq && o.kind != op_kind::decode) {
                k++;
                continue;
            }
            bool hit = false;
            uint32_t got[4];
            for (const wait_pass &pass : o.passes)
                hit = hit || hits(waits[w].want, pass, got);
            if (hit)
                g.after(returned_of(w), o.before);
            if ((hit && o.kind == op_kind::decode) ||
                (o.start_seq > back && o.start_seq - back > time_out_span))
                st.timed_out.erase(st.timed_out.begin() + (long)k);
            else
                k++;
        }
    }

    void passes(state &st, const op &o)
    {
        after_time_outs(st, o);
        uint32_t ended = 0;
        const uint64_t cut = done_by(st, o);
        std::vector<size_t> not_yet; // made, but pending only after this
        for (const wait_pass &pass : o.passes) {
            for (std::vector<size_t> *list : {&st.linked, &st.limbo, &st.returning}) {
                for (size_t w : std::vector<size_t>(*list)) {
                    uint32_t got[4];
                    if (std::find(not_yet.begin(), not_yet.end(), w) != not_yet.end() ||
                        (list == &st.returning && return_seq(w) < o.start_seq) ||
                        (list == &st.limbo && made_seq(w) > cut) ||
                        !hits(waits[w].want, pass, got))
                        continue;
                    if (list == &st.returning && !ends_as(w, pass, got))
                        continue;
                    if (ends_as(w, pass, got)) {
                        g.after(pending_of(w), o.before);
                        // A count that saw it pending came before its end.
                        for (size_t c : waits[w].counted_by)
                            g.after(c, o.before);
                        // It returns once the pass ended it and the board's lock
                        // lets it, before the pass's next record or after.
                        g.after(o.before, returned_of(w));
                        drop(&st.linked, w);
                        drop(&st.limbo, w);
                        drop(&st.returning, w);
                        size_t done = o.after_step != plan_graph::none ? o.after_step : o.before;
                        st.changes.push_back(change{o.key, done, w, o.before});
                        ended++;
                    } else if (list == &st.limbo && timed_out_before(w, o)) {
                        // Its time-out ended it before this pass came.
                        g.after(returned_of(w), o.before);
                        not_yet.push_back(w);
                    } else if (list == &st.limbo || (o.kind != op_kind::decode &&
                                                      o.after_step != plan_graph::none &&
                                                      before_link(w, o))) {
                        g.after(o.after_step != plan_graph::none ? o.after_step : o.before,
                                enter_of(w));
                        not_yet.push_back(w);
                    } else {
                        doubt(waits[w].call, "a wait pending where its end says it was not");
                    }
                }
            }
        }
        if (o.kind == op_kind::cancel)
            after_changes(st, o, not_yet);
        if (o.kind == op_kind::cancel && ended != o.count)
            doubt(o.call, "a cancel that ended another number of waits");
    }

    bool counted(size_t w, const uint32_t m[4]) const
    {
        const uint32_t *x = waits[w].want;
        return (x[0] & m[0]) || (x[1] & m[1]) || (x[2] & m[2]) || (x[3] & m[3]);
    }

    // Shown pending no earlier than the op: the count before which it must
    // be.
    void link(state &st, size_t w, const op &o)
    {
        drop(&st.limbo, w);
        st.linked.push_back(w);
        waits[w].linked_at = o.key;
        st.changes.push_back(change{o.key, pending_of(w), w});
    }

    // A call whose count or pass may have come before a wait was taken in:
    // only an op after the call began showed it pending.
    bool before_link(size_t w, const op &o) const { return waits[w].linked_at > key(o.before); }

    // A count of the pending waits: as many as it counted are pending before
    // it, those that ended by an event first; the others only after it.
    void count(state &st, const op &o)
    {
        std::vector<size_t> seen, later;
        for (size_t w : st.linked)
            if (counted(w, o.masks))
                seen.push_back(w);
        // Too many: the count came before the latest of them were taken in.
        for (size_t k = seen.size(); k-- > 0 && seen.size() > o.count;)
            if (before_link(seen[k], o)) {
                g.after(o.after_step, enter_of(seen[k]));
                later.push_back(seen[k]);
                seen.erase(seen.begin() + (long)k);
            }
        if (seen.size() > o.count) {
            after_changes(st, o, later);
            doubt(o.call, "a count below the waits known to be pending");
            return;
        }
        for (size_t w : seen) {
            g.after(pending_of(w), o.before);
            waits[w].counted_by.push_back(o.after_step);
        }
        uint32_t have = (uint32_t)seen.size();
        // Those that ended by an event first: one that ended by its time-out
        // may have left the list already.
        std::vector<size_t> order(st.limbo);
        std::stable_partition(order.begin(), order.end(),
                              [&](size_t w) { return waits[w].flags != BRIZEL_WAIT_TIMEOUT; });
        for (size_t w : order) {
            if (!counted(w, o.masks))
                continue;
            if (have < o.count) {
                g.after(pending_of(w), o.before);
                link(st, w, o);
                waits[w].counted_by.push_back(o.after_step);
                have++;
            } else {
                g.after(o.after_step, enter_of(w));
            }
        }
        // Too few: the count came before a pass that ended some, since it began.
        for (auto it = st.changes.rbegin();
             have < o.count && it != st.changes.rend() && it->key > key(o.before); ++it)
            if (it->key < o.key && it->ender != plan_graph::none && counted(it->wait, o.masks) &&
                std::find(later.begin(), later.end(), it->wait) == later.end()) {
                g.after(pending_of(it->wait), o.before);
                g.after(o.after_step, it->ender);
                later.push_back(it->wait);
                have++;
            }
        after_changes(st, o, later);
        if (have < o.count)
            doubt(o.call, "a count above the waits there were");
    }

    void board(std::vector<op> &ops)
    {
        std::stable_sort(ops.begin(), ops.end(),
                         [](const op &a, const op &b) { return a.key < b.key; });
        state st;
        for (const op &o : ops) {
            switch (o.kind) {
            case op_kind::entry:
                st.limbo.push_back(o.wait);
                break;
            case op_kind::timeout:
                drop(&st.limbo, o.wait);
                drop(&st.linked, o.wait);
                st.changes.push_back(change{o.key, returned_of(o.wait), o.wait});
                st.timed_out.push_back(o.wait);
                break;
            case op_kind::returned: {
                auto has = [&](const std::vector<size_t> &v) {
                    return std::find(v.begin(), v.end(), o.wait) != v.end();
                };
                bool left = has(st.limbo) || has(st.linked);
                drop(&st.limbo, o.wait);
                drop(&st.linked, o.wait);
                if (left)
                    st.returning.push_back(o.wait);
                break;
            }
            case op_kind::count:
                count(st, o);
                break;
            case op_kind::cancel:
            case op_kind::cancel_all:
            case op_kind::decode:
                passes(st, o);
                break;
            }
        }
        leftover(st);
    }

    void leftover(const state &st)
    {
        for (size_t w : st.returning)
            doubt(waits[w].call, "a wait that no decode, cancel or close ended");
    }

    // A wait that a count saw pending before it timed out must still be
    // pending when the replay's count comes, which may come later than the
    // capture's: its time-out is made longer by a margin for that.
    void lengthen_counted()
    {
        for (const wait_info &w : waits) {
            replay_call &c = p.calls[w.call];
            if (!c.timed_out || w.counted_by.empty() || c.in.size() < WAIT_TIMEOUT + 4)
                continue;
            uint32_t t = dword(c.in, WAIT_TIMEOUT);
            t = t > BRIZEL_WAIT_TIMEOUT_MAX - counted_margin_ms ? BRIZEL_WAIT_TIMEOUT_MAX
                                                                  : t + counted_margin_ms;
            memcpy(c.in.data() + WAIT_TIMEOUT, &t, 4);
            c.stretched = true;
        }
    }

    void run()
    {
        collect_calls();
        collect_decodes();
        collect_unload();
        for (auto &kv : boards)
            board(kv.second);
        lengthen_counted();
    }
};

} // namespace

void replay_order_waits(const cap_session &s, replay_plan *plan, plan_graph *graph)
{
    orderer o{s, *plan, *graph, {}, {}};
    o.run();
}
