// brizelctl capture replay FILE: each session of a capture played back on
// the simulator and compared, record by record, with the library's own
// capture of the replay (docs/capture.md, "Replaying a capture").
#include <cstdio>

#include "capture/capture_cmd.h"
#include "capture/replay.h"

namespace {

std::string miss_text(const plxsim_miss &m, const replay_plan &plan)
{
    const plxsim_step &g = m.got;
    std::string call = g.call == PLXSIM_BAR_READ    ? "a BAR read"
                       : g.call == PLXSIM_BAR_WRITE ? "a BAR write"
                                                    : cap_plx_name((uint8_t)g.call);
    std::string where = g.dev >= 0 && (size_t)g.dev < plan.devices.size()
                            ? " on device " + std::to_string(g.dev)
                            : "";
    if (m.kind == PLXSIM_MISS_NO_SCRIPT)
        return "a thread that plays none of the capture's made " + call + where;
    if (m.script < 0 || (size_t)m.script >= plan.threads.size())
        return call + where + " found no step of its thread";
    const replay_thread &t = plan.threads[(size_t)m.script];
    std::string who = "the thread that plays thread " + std::to_string(t.number);
    if (m.step >= 0 && (size_t)m.step < t.step_seq.size())
        return who + " made " + call + where + " at its step of record " +
               std::to_string(t.step_seq[(size_t)m.step]);
    return who + " made " + call + where + " after its last step";
}

// The record of the step a miss was at; none when it has none.
uint64_t miss_seq(const plxsim_miss &m, const replay_plan &plan)
{
    if (m.script < 0 || (size_t)m.script >= plan.threads.size())
        return REPLAY_NO_RECORD;
    const replay_thread &t = plan.threads[(size_t)m.script];
    if (m.step < 0 || (size_t)m.step >= t.step_seq.size())
        return t.step_seq.empty() ? REPLAY_NO_RECORD : t.step_seq.back() + 1;
    return t.step_seq[(size_t)m.step];
}

void print_divergence(const capture_args &a, const replay_divergence &d, size_t session,
                      size_t sessions)
{
    std::string at = d.seq == REPLAY_NO_RECORD ? "after the capture's last record"
                                               : "at record " + std::to_string(d.seq);
    std::string of = sessions > 1 ? " of session " + std::to_string(session + 1) : "";
    printf("%s: the replay diverged %s%s\n", a.file.c_str(), at.c_str(), of.c_str());
    printf("  expected: %s\n", d.expected.c_str());
    printf("  happened: %s\n", d.happened.c_str());
    if (!d.before.empty()) {
        printf("  before it:\n");
        for (const std::string &line : d.before)
            printf("    %s\n", line.c_str());
    }
}

int interleaving(const capture_args &a, uint64_t seq, const std::string &why)
{
    std::string at = seq == REPLAY_NO_RECORD ? "" : " at record " + std::to_string(seq);
    fprintf(stderr,
            "brizelctl: capture replay: %s: the capture's interleaving cannot be reproduced%s: "
            "%s\n",
            a.file.c_str(), at.c_str(), why.c_str());
    return CAPTURE_EXIT_INTERLEAVING;
}

} // namespace

int capture_replay(const capture_args &a, const cap_file &f)
{
    for (const cap_session &s : f.sessions)
        if (s.head.form != CAPTURE_FORM_LINEAR || s.full) {
            fprintf(stderr, "brizelctl: capture replay: %s: replay needs a whole capture (%s)\n",
                    a.file.c_str(),
                    s.full ? "this one reached its limit, BRIZEL_QOR_CAPTURE_MAX"
                           : "this one is a flight recorder's, BRIZEL_QOR_CAPTURE_RING");
            return CAPTURE_EXIT_UNREADABLE;
        }
    replay_sim sim;
    if (!replay_sim_find(&sim)) {
        fprintf(stderr, "brizelctl: capture replay: replay needs the simulated PLX platform\n");
        return CAPTURE_EXIT_UNREADABLE;
    }
    if (!f.stopped.empty())
        fprintf(stderr, "brizelctl: capture replay: %s: the capture stops early: %s\n",
                a.file.c_str(), f.stopped.c_str());
    size_t records = 0;
    // A session without its end, as a killed process leaves its last: what
    // it holds is replayed and compared, and the replay says where it stops.
    uint64_t cut_at = REPLAY_NO_RECORD;
    for (size_t k = 0; k < f.sessions.size(); k++) {
        const cap_session &s = f.sessions[k];
        replay_plan plan;
        if (!replay_plan_make(s, &plan)) {
            if (plan.order_problem)
                return interleaving(a, REPLAY_NO_RECORD, plan.problem);
            fprintf(stderr, "brizelctl: capture replay: %s: cannot be replayed: %s\n",
                    a.file.c_str(), plan.problem.c_str());
            return CAPTURE_EXIT_UNREADABLE;
        }
        run_result run = replay_run(plan, sim);
        if (run.end == run_end::failed) {
            fprintf(stderr, "brizelctl: capture replay: %s: %s\n", a.file.c_str(),
                    run.why.c_str());
            return CAPTURE_EXIT_UNREADABLE;
        }
        uint64_t stalled_seq = run.stalled_key / REPLAY_SLOTS;
        // A replay stopped early by a miss or a stall was made up to there:
        // a divergence at or before that place is the library's, one after
        // it the stop's, and a stop without one an order the replay could
        // not make.
        uint64_t stop = run.end == run_end::stalled  ? stalled_seq
                        : run.end == run_end::missed ? miss_seq(run.miss, plan)
                                                     : REPLAY_NO_RECORD;
        replay_divergence d = replay_compare(s, plan, run, stop);
        if (d.found && !d.stops && (d.seq <= stop || stop == REPLAY_NO_RECORD)) {
            // A result the capture left open to another order of the threads.
            for (const auto &doubt : plan.doubts)
                if (doubt.first == d.seq)
                    return interleaving(a, d.seq, doubt.second + ", and it came out otherwise");
            print_divergence(a, d, k, f.sessions.size());
            return CAPTURE_EXIT_DIVERGED;
        }
        if (run.end == run_end::stalled)
            return interleaving(a, stop, "the replay waited in vain for " + run.why);
        if (run.end == run_end::missed)
            return interleaving(a, stop, miss_text(run.miss, plan));
        records += s.records.size();
        if (!plan.ended && !s.records.empty())
            cut_at = s.records.back().seq;
        std::string upto = plan.ended ? "" : ", up to where it stops without its end";
        if (f.sessions.size() > 1)
            printf("%s: session %zu of %zu: the replay matched its %zu records%s\n",
                   a.file.c_str(), k + 1, f.sessions.size(), s.records.size(), upto.c_str());
    }
    if (cut_at != REPLAY_NO_RECORD)
        printf("%s: the replay matched the capture up to its last whole record, %zu records: "
               "the session stops at record %llu, without its end\n",
               a.file.c_str(), records, (unsigned long long)cut_at);
    else
        printf("%s: the replay matched the capture, %zu records\n", a.file.c_str(), records);
    return CAPTURE_EXIT_OK;
}
