// The plan of a session's replay, made from its records alone: the captured
// system, each thread's script of what the board answered and of the calls
// it made, and the order in which the player starts calls and lets gated
// steps return.
//
// The order is the capture's, record by record, with what the replay can
// see of it: a call starts once every call of another thread that returned
// before it has returned again; a wait counts as pending only once the
// library shows it pending; an interrupt thread must have made each call
// before the player goes past its record, and its notification waits
// return only at their records. Calls on one board follow each other, as
// the board's lock let them in the capture: each starts once the one before
// it has returned, or is pending.
#include <algorithm>
#include <cstring>
#include <map>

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

    bool fail(const std::string &why)
    {
        p.problem = why;
        return false;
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
        std::vector<size_t> open(p.threads.size(), never);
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
            } else if (r.ret(&h, &b) && open[ti] != never) {
                replay_call &call = p.calls[open[ti]];
                open[ti] = never;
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
        // A thread stopped during a stop sees it before its last enable.
        if (p.ended)
            for (replay_thread &t : p.threads)
                if (t.role == thread_role::interrupt && !t.script.empty() &&
                    t.script.back().call == PLXSIM_INTERRUPT_ENABLE)
                    t.script.back().gated = 1;
    }

    void add(sched_kind kind, uint64_t key, size_t index, int step = -1, uint64_t time_ns = 0)
    {
        p.schedule.push_back(sched_step{kind, key, index, step, time_ns});
    }

    // The call that stopped an interrupt thread: the first cancel of a
    // notification on its board after it began.
    bool stopper(size_t ti, size_t *thread, int *step, uint64_t *seq) const
    {
        const replay_thread &t = p.threads[ti];
        uint64_t from = t.step_seq.front();
        bool found = false;
        for (size_t u = 0; u < p.threads.size(); u++) {
            if (u == ti)
                continue;
            const replay_thread &o = p.threads[u];
            for (size_t k = 0; k < o.script.size(); k++)
                if (o.script[k].call == PLXSIM_NOTIFICATION_CANCEL && o.script[k].dev == t.dev &&
                    o.step_seq[k] > from && (!found || o.step_seq[k] < *seq)) {
                    found = true;
                    *thread = u;
                    *step = (int)k;
                    *seq = o.step_seq[k];
                }
        }
        return found;
    }

    void interrupt_steps(size_t ti)
    {
        const replay_thread &t = p.threads[ti];
        for (size_t k = 0; k < t.script.size(); k++) {
            uint64_t seq = t.step_seq[k];
            if (!t.script[k].gated) {
                add(sched_kind::reached, at(seq, 1), ti, (int)k);
                continue;
            }
            uint64_t key = at(seq, 0);
            size_t u = 0;
            int cancel = -1;
            uint64_t cancel_seq = 0;
            // The last step returns only once its thread has been told to stop.
            if (k + 1 == t.script.size() && p.ended && stopper(ti, &u, &cancel, &cancel_seq)) {
                add(sched_kind::reached, at(cancel_seq, 1), u, cancel);
                key = std::max(key, at(cancel_seq, 2));
            }
            add(sched_kind::release, key, ti, (int)k, time_of(seq));
        }
    }

    uint64_t time_of(uint64_t seq) const
    {
        auto it = std::lower_bound(s.records.begin(), s.records.end(), seq,
                                   [](const cap_record &r, uint64_t q) { return r.seq < q; });
        return it != s.records.end() && it->time_ns >= p.start_ns ? it->time_ns - p.start_ns : 0;
    }

    bool on_board(const replay_call &c) const
    {
        return c.board != 0 && (c.head.call == REC_OPEN || c.head.call == REC_CLOSE ||
                                c.head.call == REC_IOCTL);
    }

    void call_steps()
    {
        std::map<uint32_t, uint64_t> board_free; // by board: where the last call let it go
        std::vector<size_t> order(p.calls.size());
        for (size_t i = 0; i < order.size(); i++)
            order[i] = i;
        // Calls are kept in the order of their records already.
        for (size_t i : order) {
            const replay_call &c = p.calls[i];
            uint64_t key = at(c.seq, 1);
            uint64_t ret = c.ret_seq == REPLAY_NO_RECORD ? never : at(c.ret_seq, 1);
            if (on_board(c)) {
                auto it = board_free.find(c.board);
                if (it != board_free.end() && it->second != never && it->second < ret)
                    key = std::max(key, it->second + 1);
            }
            add(sched_kind::enter, key, i, -1, c.time_ns);
            uint64_t free_at = ret;
            if (c.waits) {
                add(sched_kind::pending, key + 1, i);
                free_at = key + 1;
            }
            if (on_board(c))
                board_free[c.board] = free_at;
            if (ret != never)
                add(sched_kind::returned, ret, i);
        }
    }

    void unload_step()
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
                    add(sched_kind::unload, at(r.seq, 0), ti);
                    return;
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
        for (size_t ti = 0; ti < p.threads.size(); ti++)
            if (p.threads[ti].role == thread_role::interrupt)
                interrupt_steps(ti);
        unload_step();
        std::stable_sort(p.schedule.begin(), p.schedule.end(),
                         [](const sched_step &a, const sched_step &b) { return a.key < b.key; });
        return true;
    }
};

} // namespace

bool replay_plan_make(const cap_session &s, replay_plan *plan)
{
    *plan = replay_plan{};
    builder b{s, *plan, {}};
    return b.make();
}
