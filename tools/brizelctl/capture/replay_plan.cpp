// The plan of a session's replay, made from its records alone: the captured
// system, each thread's script of what the board answered and of the calls
// it made, and the player's steps: start a call, see it pending or
// returned, let a gated step of the simulator return, see an interrupt
// thread's call made.
//
// Each step stands at its record's place. Edges push a step after those it
// must follow (replay_order.cpp adds the boards' wait lists'), and the
// places settle into one order: within a thread, the capture's; a call
// starts after the calls of other threads that returned before it began;
// calls on a board follow each other as they held its lock; an interrupt
// thread's notification waits and statuses return only at their places,
// and its last step only once the call that stopped it has cancelled it.
#include <algorithm>
#include <cstring>
#include <map>
#include <queue>

#include "brizel_qor.h"
#include "capture/replay.h"

namespace {

uint64_t at(uint64_t seq, uint64_t sub) { return seq * REPLAY_SLOTS + sub; }
constexpr uint64_t never = UINT64_MAX;

uint32_t dword(const std::vector<uint8_t> &b, size_t offset)
{
    uint32_t v = 0;
    if (b.size() >= offset + 4)
        memcpy(&v, b.data() + offset, 4);
    return v;
}

bool wait_code(int32_t request)
{
    uint32_t code = (uint32_t)request;
    return (code & 0xFFu) == BRIZEL_IOCTL_TYPE &&
           BRIZEL_IOCTL_NUMBER(code) == BRIZEL_IOCTL_NUMBER(BRIZEL_IOCTL_WAIT_EVENT) &&
           BRIZEL_IOCTL_SIZE(code) == sizeof(wait_req);
}

enum { WAIT_FLAGS = 0, WAIT_TIMEOUT = 20 };

struct builder {
    const cap_session &s;
    replay_plan &p;
    std::map<uint32_t, size_t> thread_index;
    plan_graph g;

    bool fail(const std::string &why)
    {
        p.problem = why;
        return false;
    }

    bool cycle()
    {
        p.order_problem = true;
        return fail("the order its results show the threads in holds a cycle");
    }

    bool devices()
    {
        p.device_of.assign(s.interfaces.size(), -1);
        std::map<uint32_t, std::map<uint32_t, uint32_t>> config, sizes; // by interface
        for (const cap_record &r : s.records) {
            capture_plx_body h;
            std::vector<uint8_t> d;
            if (!r.plx(&h, &d) || h.status != 512 || r.interface >= p.device_of.size())
                continue;
            if (h.function == PLXSIM_DEVICE_FIND && r.interface > 0 &&
                p.device_of[r.interface] < 0) {
                p.device_of[r.interface] = (int)p.devices.size();
                p.devices.push_back(replay_device{});
                p.devices.back().interface = r.interface;
            } else if (h.function == PLXSIM_PCI_REGISTER_READ) {
                config[r.interface].emplace(h.arg[0] & 0xFCu, h.arg[1]);
            } else if (h.function == PLXSIM_PCI_BAR_PROPERTIES && h.arg[0] < 6) {
                sizes[r.interface].emplace(h.arg[0], h.arg[1]);
            }
        }
        for (replay_device &d : p.devices) {
            int32_t where = s.location(d.interface);
            if (where < 0)
                return fail("the device of interface " + std::to_string(d.interface) +
                            " has no PCI location for a name");
            std::map<uint32_t, uint32_t> &c = config[d.interface];
            plxsim_device_desc &x = d.desc;
            x.bus = (uint8_t)(where >> 16);
            x.slot = (uint8_t)(where >> 8);
            x.function = (uint8_t)where;
            x.vendor = (uint16_t)c[0x00];
            x.device = (uint16_t)(c[0x00] >> 16);
            x.sub_vendor = (uint16_t)c[0x2C];
            x.sub_device = (uint16_t)(c[0x2C] >> 16);
            for (uint32_t b = 0; b < 6; b++) {
                uint32_t reg = c.count(0x10 + 4 * b) ? c[0x10 + 4 * b] : 0;
                x.bars[b].io = (int32_t)(reg & 1u);
                x.bars[b].phys = reg & (reg & 1u ? ~0x3u : ~0xFu);
                x.bars[b].size = sizes[d.interface].count(b) ? sizes[d.interface][b] : 0;
            }
            for (const auto &kv : c)
                d.config.emplace_back(kv.first, kv.second);
        }
        return true;
    }

    int device(uint32_t interface) const
    {
        return interface < p.device_of.size() ? p.device_of[interface] : -1;
    }

    bool threads()
    {
        uint32_t unloader = 0;
        for (const cap_record &r : s.records) {
            capture_note_body n;
            if (r.note(&n) && n.note == CAPTURE_NOTE_END) {
                p.ended = true;
                unloader = r.thread;
            }
        }
        for (const cap_record &r : s.records) {
            auto it = thread_index.find(r.thread);
            if (it == thread_index.end()) {
                it = thread_index.emplace(r.thread, p.threads.size()).first;
                p.threads.push_back(replay_thread{});
                p.threads.back().number = r.thread;
                p.threads.back().role = thread_role::interrupt;
                p.threads.back().unloads = p.ended && r.thread == unloader;
            }
            replay_thread &t = p.threads[it->second];
            if (r.kind == CAPTURE_RECORD_CALL)
                t.role = thread_role::app;
            if ((r.kind == CAPTURE_RECORD_PLX || r.kind == CAPTURE_RECORD_REG) && t.dev < 0)
                t.dev = device(r.interface);
        }
        for (replay_thread &t : p.threads) {
            if (t.role == thread_role::interrupt && t.unloads)
                t.role = thread_role::unload;
            if (t.role == thread_role::interrupt && t.dev < 0)
                return fail("thread " + std::to_string(t.number) +
                            " made no call of the five and names no device");
        }
        return true;
    }

    void step_of(const cap_record &r, replay_thread &t)
    {
        plxsim_step st{};
        st.dev = device(r.interface);
        capture_plx_body h;
        std::vector<uint8_t> d;
        capture_reg_body g;
        if (r.plx(&h, &d)) {
            // A find names its device only once it found it.
            if (h.function == PLXSIM_DEVICE_FIND || h.function == PLXSIM_API_VERSION)
                st.dev = -1;
            st.call = h.function;
            st.status = h.status;
            memcpy(st.arg, h.arg, sizeof st.arg);
            st.length = (uint32_t)std::min(d.size(), sizeof st.data);
            if (st.length > 0)
                memcpy(st.data, d.data(), st.length);
            st.gated = h.function == PLXSIM_NOTIFICATION_WAIT;
        } else if (r.reg(&g)) {
            st.call = g.access == REC_REG_READ ? PLXSIM_BAR_READ : PLXSIM_BAR_WRITE;
            st.arg[0] = g.bar;
            st.arg[1] = g.width;
            st.arg[2] = g.offset;
            st.arg[3] = g.value;
        } else {
            return;
        }
        t.script.push_back(st);
        t.step_seq.push_back(r.seq);
    }

    void calls()
    {
        std::vector<size_t> open(p.threads.size(), plan_graph::none);
        for (const cap_record &r : s.records) {
            size_t ti = thread_index[r.thread];
            replay_thread &t = p.threads[ti];
            step_of(r, t);
            capture_call_body c;
            capture_return_body h;
            std::vector<uint8_t> b;
            if (r.call(&c, &b)) {
                replay_call call;
                call.thread = ti;
                call.seq = r.seq;
                call.time_ns = r.time_ns - p.start_ns;
                call.head = c;
                call.in = b;
                call.board = r.interface;
                open[ti] = p.calls.size();
                t.calls.push_back(p.calls.size());
                p.calls.push_back(call);
            } else if (r.ret(&h, &b) && open[ti] != plan_graph::none) {
                replay_call &call = p.calls[open[ti]];
                open[ti] = plan_graph::none;
                call.ret_seq = r.seq;
                call.status = h.status;
                if (call.head.call == REC_IOCTL && wait_code(call.head.arg[1]) &&
                    h.status == 0 && call.in.size() == sizeof(wait_req)) {
                    call.waits = true;
                    call.timed_out = dword(b, WAIT_FLAGS) == BRIZEL_WAIT_TIMEOUT;
                    // An event or a cancel ended it: the replay's own pace must not.
                    if (!call.timed_out && dword(call.in, WAIT_TIMEOUT) != 0) {
                        uint32_t longest = BRIZEL_WAIT_TIMEOUT_MAX;
                        memcpy(call.in.data() + WAIT_TIMEOUT, &longest, 4);
                        call.stretched = true;
                    }
                }
            }
        }
        for (replay_thread &t : p.threads) {
            if (t.role != thread_role::interrupt)
                continue;
            // The status of a notification is followed by its decode, under
            // the board's register lock: it may begin only where the
            // capture's began.
            for (plxsim_step &st : t.script)
                if (st.call == PLXSIM_NOTIFICATION_STATUS)
                    st.gated = 1;
            // A thread stopped during a stop sees it after its last enable.
            if (p.ended && !t.script.empty() && t.script.back().call == PLXSIM_INTERRUPT_ENABLE)
                t.script.back().gated = 1;
        }
    }

    size_t add(sched_kind kind, uint64_t key, size_t index, int step = -1, uint64_t time_ns = 0)
    {
        p.schedule.push_back(sched_step{kind, key, index, step, time_ns});
        return p.schedule.size() - 1;
    }

    uint64_t time_of(uint64_t seq) const
    {
        auto it = std::lower_bound(s.records.begin(), s.records.end(), seq,
                                   [](const cap_record &r, uint64_t q) { return r.seq < q; });
        return it != s.records.end() && it->time_ns >= p.start_ns ? it->time_ns - p.start_ns : 0;
    }

    // Each call starts, is pending when it is a wait, and returns, in its
    // thread's order.
    void call_steps()
    {
        g.enter.assign(p.calls.size(), plan_graph::none);
        g.pending.assign(p.calls.size(), plan_graph::none);
        g.returned.assign(p.calls.size(), plan_graph::none);
        std::vector<size_t> last(p.threads.size(), plan_graph::none);
        for (size_t i = 0; i < p.calls.size(); i++) {
            const replay_call &c = p.calls[i];
            g.enter[i] = add(sched_kind::enter, at(c.seq, 1), i, -1, c.time_ns);
            g.after(last[c.thread], g.enter[i]);
            last[c.thread] = g.enter[i];
            if (c.waits) {
                g.pending[i] = add(sched_kind::pending, at(c.seq, 2), i);
                g.after(g.enter[i], g.pending[i]);
                last[c.thread] = g.pending[i];
            }
            if (c.ret_seq != REPLAY_NO_RECORD) {
                g.returned[i] = add(sched_kind::returned, at(c.ret_seq, 1), i);
                g.after(last[c.thread], g.returned[i]);
                last[c.thread] = g.returned[i];
            }
        }
    }

    // The call of a thread whose records hold a record, or none.
    size_t call_around(size_t ti, uint64_t seq) const
    {
        for (size_t i : p.threads[ti].calls) {
            const replay_call &c = p.calls[i];
            if (c.seq < seq && (c.ret_seq == REPLAY_NO_RECORD || seq < c.ret_seq))
                return i;
        }
        return plan_graph::none;
    }

    // The cancel that stopped an interrupt thread: the first one on its
    // board by another thread after it began.
    bool stopper(size_t ti, size_t *thread, int *step) const
    {
        const replay_thread &t = p.threads[ti];
        uint64_t from = t.step_seq.front(), best = never;
        for (size_t u = 0; u < p.threads.size(); u++) {
            const replay_thread &o = p.threads[u];
            for (size_t k = 0; u != ti && k < o.script.size(); k++)
                if (o.script[k].call == PLXSIM_NOTIFICATION_CANCEL && o.script[k].dev == t.dev &&
                    o.step_seq[k] > from && o.step_seq[k] < best) {
                    best = o.step_seq[k];
                    *thread = u;
                    *step = (int)k;
                }
        }
        return best != never;
    }

    size_t unload_step = plan_graph::none;

    // The call during which an interrupt thread began: the last one before
    // its first record to register a notification on its board.
    size_t starter_of(size_t ti) const
    {
        const replay_thread &t = p.threads[ti];
        if (t.step_seq.empty())
            return plan_graph::none;
        uint64_t first = t.step_seq.front(), best = 0;
        size_t found = plan_graph::none;
        for (size_t u = 0; u < p.threads.size(); u++) {
            const replay_thread &o = p.threads[u];
            for (size_t k = 0; u != ti && k < o.script.size() && o.step_seq[k] < first; k++)
                if (o.script[k].call == PLXSIM_NOTIFICATION_REGISTER_FOR &&
                    o.script[k].dev == t.dev && o.step_seq[k] >= best) {
                    size_t c = call_around(u, o.step_seq[k]);
                    if (c != plan_graph::none) {
                        best = o.step_seq[k];
                        found = c;
                    }
                }
        }
        return found;
    }

    // An interrupt thread: its gated steps are let go at their places, and
    // the player goes past each other record of it only once it made it.
    void interrupt_steps(size_t ti)
    {
        const replay_thread &t = p.threads[ti];
        std::vector<size_t> &steps = g.irq[ti];
        for (size_t k = 0; k < t.script.size(); k++) {
            uint64_t seq = t.step_seq[k];
            if (!t.script[k].gated) {
                steps[k] = add(sched_kind::reached, at(seq, 1), ti, (int)k);
            } else {
                // The status of a notification is followed by its decode under
                // the board's register lock: where the interrupt routine's first
                // access shows it, else right after the status.
                uint64_t key = at(seq, 0);
                if (t.script[k].call == PLXSIM_NOTIFICATION_STATUS)
                    key = k + 1 < t.script.size() && (t.script[k + 1].call == PLXSIM_BAR_READ ||
                                                      t.script[k + 1].call == PLXSIM_BAR_WRITE)
                              ? at(t.step_seq[k + 1], 0)
                              : at(seq, 2);
                steps[k] = add(sched_kind::release, key, ti, (int)k, time_of(seq));
            }
            if (k > 0)
                g.after(steps[k - 1], steps[k]);
            g.taken[ti][k] = steps[k];
        }
        // The thread begins in the call that registered its notification.
        size_t starter = starter_of(ti);
        if (starter != plan_graph::none && !steps.empty())
            g.after(g.enter[starter], steps.front());
        // A gated last step: the player may need to see it taken before it
        // lets it return.
        if (!t.script.empty() && t.script.back().gated) {
            size_t last = t.script.size() - 1;
            g.taken[ti][last] = add(sched_kind::reached, at(t.step_seq[last], 1), ti, (int)last);
            if (last > 0)
                g.after(steps[last - 1], g.taken[ti][last]);
        }
        size_t u = 0;
        int cancel = -1;
        if (!p.ended || t.script.empty() || !t.script.back().gated || !stopper(ti, &u, &cancel))
            return;
        // The last step returns once its thread has been told to stop, and
        // the stop waits for the thread's end.
        std::vector<size_t> &theirs = g.irq[u];
        if (theirs[(size_t)cancel] == plan_graph::none)
            theirs[(size_t)cancel] =
                add(sched_kind::reached, at(p.threads[u].step_seq[(size_t)cancel], 1), u, cancel);
        g.after(theirs[(size_t)cancel], steps.back());
        size_t c = call_around(u, p.threads[u].step_seq[(size_t)cancel]);
        if (c != plan_graph::none) {
            g.after(g.enter[c], theirs[(size_t)cancel]);
            g.after(steps.back(), g.returned[c]);
        }
        // A thread that waited once more saw its service still running after
        // its last enable: the stop comes after that wait began.
        size_t last = t.script.size() - 1;
        if (t.script[last].call == PLXSIM_NOTIFICATION_WAIT && last > 0)
            g.after(g.taken[ti][last], c != plan_graph::none ? g.enter[c] : unload_step);
    }

    bool on_board(const replay_call &c) const
    {
        return c.board != 0 && (c.head.call == REC_OPEN || c.head.call == REC_CLOSE ||
                                c.head.call == REC_IOCTL);
    }

    void unload_steps()
    {
        if (!p.ended)
            return;
        for (size_t ti = 0; ti < p.threads.size(); ti++) {
            const replay_thread &t = p.threads[ti];
            if (!t.unloads)
                continue;
            uint64_t after = t.calls.empty() ? 0 : p.calls[t.calls.back()].ret_seq;
            for (const cap_record &r : s.records)
                if (r.thread == t.number && r.kind != CAPTURE_RECORD_SESSION &&
                    (t.calls.empty() || (after != REPLAY_NO_RECORD && r.seq > after))) {
                    unload_step = add(sched_kind::unload, at(r.seq, 0), ti);
                    if (!t.calls.empty())
                        g.after(g.returned[t.calls.back()], unload_step);
                    return;
                }
        }
    }

    // The places the steps have in the capture, before any edge moved them.
    std::vector<uint64_t> place = {};
    std::vector<size_t> order = {}; // the steps, in the order settled

    // One order of the steps that keeps every edge, and in which no call
    // starts before a call of another thread that returned before it began
    // in the capture. Of the steps free to go, the one with the earliest
    // place goes first: steps that an edge moved keep the capture's order
    // among themselves and with the rest, so that a step no edge orders
    // (a decode and a wait made after it) never overtakes another. Each
    // step's key becomes the latest place up to it. False on a cycle.
    bool settle()
    {
        std::vector<sched_step> &st = p.schedule;
        const size_t n = st.size();
        if (place.empty())
            for (const sched_step &x : st)
                place.push_back(x.key);
        std::vector<std::vector<size_t>> next(n);
        std::vector<size_t> before(n, 0); // what each step still waits for
        for (const auto &e : g.edges) {
            next[e.first].push_back(e.second);
            before[e.second]++;
        }
        // The returns in the capture's order, and for each call how many of
        // them came before it began: it waits for those.
        std::vector<size_t> by_return;
        for (size_t i = 0; i < p.calls.size(); i++)
            if (g.returned[i] != plan_graph::none)
                by_return.push_back(i);
        std::sort(by_return.begin(), by_return.end(),
                  [&](size_t a, size_t b) { return p.calls[a].ret_seq < p.calls[b].ret_seq; });
        std::vector<size_t> rank(n, plan_graph::none); // of a return step, in by_return
        for (size_t k = 0; k < by_return.size(); k++)
            rank[g.returned[by_return[k]]] = k;
        std::vector<std::pair<size_t, size_t>> gated; // returns to wait for, a call's start
        for (size_t i = 0; i < p.calls.size(); i++) {
            auto it = std::lower_bound(
                by_return.begin(), by_return.end(), p.calls[i].seq,
                [&](size_t c, uint64_t seq) { return p.calls[c].ret_seq < seq; });
            size_t need = (size_t)(it - by_return.begin());
            if (need > 0) {
                gated.emplace_back(need, g.enter[i]);
                before[g.enter[i]]++;
            }
        }
        std::sort(gated.begin(), gated.end());
        std::vector<uint8_t> came(by_return.size(), 0);
        size_t prefix = 0, opened = 0;

        using item = std::pair<uint64_t, size_t>; // place, step
        std::priority_queue<item, std::vector<item>, std::greater<item>> ready;
        for (size_t v = 0; v < n; v++)
            if (before[v] == 0)
                ready.emplace(place[v], v);
        order.clear();
        uint64_t latest = 0;
        while (!ready.empty()) {
            size_t v = ready.top().second;
            ready.pop();
            order.push_back(v);
            latest = std::max(latest, place[v]);
            st[v].key = latest;
            for (size_t w : next[v])
                if (--before[w] == 0)
                    ready.emplace(place[w], w);
            if (rank[v] == plan_graph::none)
                continue;
            came[rank[v]] = 1;
            while (prefix < came.size() && came[prefix])
                prefix++;
            for (; opened < gated.size() && gated[opened].first <= prefix; opened++)
                if (--before[gated[opened].second] == 0)
                    ready.emplace(place[gated[opened].second], gated[opened].second);
        }
        return order.size() == n;
    }

    // Where a call held its board's lock: at its first PLX call or BAR
    // access, or, without one, where its start is; but not before the start
    // that the order settled so far gives it, which edges may have moved
    // past the others' locks. Ties go by that order.
    std::pair<uint64_t, size_t> held_at(size_t i, const std::vector<size_t> &rank) const
    {
        const replay_call &c = p.calls[i];
        const replay_thread &t = p.threads[c.thread];
        uint64_t start = p.schedule[g.enter[i]].key;
        auto it = std::upper_bound(t.step_seq.begin(), t.step_seq.end(), c.seq);
        if (it != t.step_seq.end() && (c.ret_seq == REPLAY_NO_RECORD || *it < c.ret_seq))
            start = std::max(start, at(*it, 0));
        return {start, rank[g.enter[i]]};
    }

    // Calls on one board follow each other as they held its lock: each
    // starts once the one before has returned, or, a wait, is pending.
    void board_steps()
    {
        std::vector<size_t> rank(p.schedule.size(), 0);
        for (size_t k = 0; k < order.size(); k++)
            rank[order[k]] = k;
        std::map<uint32_t, std::vector<size_t>> on; // by board
        for (size_t i = 0; i < p.calls.size(); i++)
            if (on_board(p.calls[i]))
                on[p.calls[i].board].push_back(i);
        for (auto &kv : on) {
            std::vector<size_t> &calls = kv.second;
            std::vector<std::pair<uint64_t, size_t>> held(p.calls.size());
            for (size_t i : calls)
                held[i] = held_at(i, rank);
            std::sort(calls.begin(), calls.end(),
                      [&](size_t a, size_t b) { return held[a] < held[b]; });
            for (size_t k = 1; k < calls.size(); k++) {
                size_t prev = calls[k - 1];
                size_t free = p.calls[prev].waits ? g.pending[prev] : g.returned[prev];
                g.after(free, g.enter[calls[k]]);
            }
        }
    }

    bool make()
    {
        if (s.records.empty())
            return fail("the session holds no records");
        p.start_ns = s.records.front().time_ns;
        if (!devices() || !threads())
            return false;
        calls();
        call_steps();
        g.irq.resize(p.threads.size());
        g.taken.resize(p.threads.size());
        for (size_t ti = 0; ti < p.threads.size(); ti++) {
            g.irq[ti].assign(p.threads[ti].script.size(), plan_graph::none);
            g.taken[ti].assign(p.threads[ti].script.size(), plan_graph::none);
        }
        unload_steps();
        for (size_t ti = 0; ti < p.threads.size(); ti++)
            if (p.threads[ti].role == thread_role::interrupt)
                interrupt_steps(ti);
        g.unload = unload_step;
        replay_order_waits(s, &p, &g);
        if (!settle())
            return cycle();
        board_steps();
        if (!settle())
            return cycle();
        std::vector<sched_step> settled;
        settled.reserve(order.size());
        for (size_t v : order)
            settled.push_back(p.schedule[v]);
        p.schedule.swap(settled);
        return true;
    }
};

} // namespace

bool replay_plan_make(const cap_session &s, replay_plan *plan)
{
    *plan = replay_plan{};
    builder b{s, *plan, {}, {}};
    return b.make();
}
