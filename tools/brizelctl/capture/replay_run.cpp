// A session played back: the captured system and every thread's script put
// into the simulator, a fresh copy of the library loaded with its capture
// on, each application thread's calls made again on a thread of its own,
// and the plan's steps taken in order by the player, on the calling thread.
// Then the copy is unloaded, which ends its capture, and that is read back.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "brizel_qor.h"
#include "brizelctl.h"
#include "capture/replay.h"
#include "capture/replay_os.h"

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

// The player waits this long without any progress before it gives up; a
// wait that ends by its time-out gets its time-out besides.
constexpr int64_t stall_ms = 30000;
// After a miss or a stall: how long the threads get to come back from what
// they are doing, their waits cancelled, before the unload.
constexpr int64_t wind_down_ms = 10000;
// What the library may take of a read's length; the information text is
// far shorter.
constexpr size_t read_room = 1 << 20;

struct library {
    void *module = nullptr;
    int(BRIZEL_QOR_CALL *init)(void) = nullptr;
    int(BRIZEL_QOR_CALL *open)(int, int, int) = nullptr;
    int(BRIZEL_QOR_CALL *close)(int) = nullptr;
    int(BRIZEL_QOR_CALL *ioctl)(int, int, void *) = nullptr;
    int(BRIZEL_QOR_CALL *read)(int, void *, int) = nullptr;
};

template <typename F> bool symbol(void *module, F *fn, const char *name)
{
    *fn = reinterpret_cast<F>(replay_library_symbol(module, name));
    return *fn != nullptr;
}

// Each replay loads a copy of its own, so that each load is a fresh one and
// its unload runs when the copy goes.
bool library_load(const fs::path &dir, int n, library *lib, std::string *why)
{
    std::string file = replay_library_file();
    if (file.empty()) {
        *why = "the library file this tool uses cannot be found";
        return false;
    }
    std::string name = fs::path(file).filename().string();
    fs::path copy = dir / ("replay-" + std::to_string(n) + "-" + name);
    std::error_code ec;
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        *why = "cannot copy " + file + ": " + ec.message();
        return false;
    }
    lib->module = replay_library_load(copy.string(), why);
    if (!lib->module)
        return false;
    if (symbol(lib->module, &lib->init, "brizel_qor_init") &&
        symbol(lib->module, &lib->open, "brizel_qor_open") &&
        symbol(lib->module, &lib->close, "brizel_qor_close") &&
        symbol(lib->module, &lib->ioctl, "brizel_qor_ioctl") &&
        symbol(lib->module, &lib->read, "brizel_qor_read"))
        return true;
    *why = copy.string() + " lacks the library's exports";
    replay_library_unload(lib->module);
    lib->module = nullptr;
    return false;
}

struct player {
    const replay_plan &plan;
    const replay_sim &sim;
    library lib;

    std::mutex mu;
    std::condition_variable cv;
    // By plan thread: calls it may start, and whether it may unload.
    std::vector<size_t> allowed;
    std::vector<uint8_t> may_unload;
    std::vector<uint8_t> busy;    // inside a call
    std::vector<size_t> started;  // calls it has begun
    std::vector<size_t> current;  // the call it is in
    std::vector<uint8_t> returned; // by call
    std::vector<std::set<size_t>> waiting; // by interface: the waits started, not returned
    std::vector<uint64_t> waiting_changes;  // by interface: how often that set changed
    bool quit = false;
    bool unloading = false, unloaded = false;
    clock_type::time_point start, progress;
    run_result result;

    player(const replay_plan &p, const replay_sim &s) : plan(p), sim(s) {}

    int64_t since_ms(clock_type::time_point t) const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t)
            .count();
    }

    void made_progress()
    {
        std::lock_guard<std::mutex> lk(mu);
        progress = clock_type::now();
    }

    // ---- the application's threads ----

    void call(const replay_call &c)
    {
        switch (c.head.call) {
        case REC_INIT:
            lib.init();
            break;
        case REC_OPEN:
            lib.open(c.head.arg[0], c.head.arg[1], c.head.arg[2]);
            break;
        case REC_CLOSE:
            lib.close(c.head.arg[0]);
            break;
        case REC_IOCTL: {
            std::vector<uint8_t> block(std::max<size_t>(c.in.size(), 512), 0);
            std::copy(c.in.begin(), c.in.end(), block.begin());
            lib.ioctl(c.head.arg[0], c.head.arg[1], c.head.arg[2] ? block.data() : nullptr);
            break;
        }
        case REC_READ: {
            size_t len = (uint32_t)c.head.arg[1] & 0x0FFFFFFFu;
            std::vector<uint8_t> buf(std::min(len, read_room) + 1, 0);
            lib.read(c.head.arg[0], c.head.arg[2] ? buf.data() : nullptr, c.head.arg[1]);
            break;
        }
        default:
            break;
        }
    }

    void unload_library()
    {
        {
            std::lock_guard<std::mutex> lk(mu);
            if (unloading)
                return;
            unloading = true;
        }
        replay_library_unload(lib.module);
        std::lock_guard<std::mutex> lk(mu);
        unloaded = true;
        progress = clock_type::now();
        cv.notify_all();
    }

    void thread_body(size_t ti)
    {
        const replay_thread &t = plan.threads[ti];
        sim.bind((int)ti);
        for (size_t k = 0; k < t.calls.size(); k++) {
            const replay_call &c = plan.calls[t.calls[k]];
            {
                std::unique_lock<std::mutex> lk(mu);
                cv.wait(lk, [&] { return quit || allowed[ti] > k; });
                if (quit)
                    return;
                busy[ti] = 1;
                started[ti] = k + 1;
                current[ti] = t.calls[k];
            }
            call(c);
            std::lock_guard<std::mutex> lk(mu);
            busy[ti] = 0;
            returned[t.calls[k]] = 1;
            if (c.board < waiting.size() && waiting[c.board].erase(t.calls[k]) > 0)
                waiting_changes[c.board]++;
            progress = clock_type::now();
            cv.notify_all();
        }
        if (!t.unloads)
            return;
        {
            std::unique_lock<std::mutex> lk(mu);
            cv.wait(lk, [&] { return quit || may_unload[ti] != 0; });
            if (quit)
                return;
        }
        unload_library();
    }

    // ---- the player's waits, each given up after a stall or a miss ----

    // A capture cut short, as a killed process leaves it, says nothing of
    // what its threads did after its last record: a call past the end of a
    // thread's script, or from a thread it has no record of, is no miss.
    bool beyond_cut(const plxsim_miss &m) const
    {
        if (plan.ended)
            return false;
        if (m.kind == PLXSIM_MISS_NO_SCRIPT)
            return true;
        return m.kind == PLXSIM_MISS_OTHER_CALL && m.script >= 0 &&
               (size_t)m.script < plan.threads.size() && m.step >= 0 &&
               (size_t)m.step >= plan.threads[(size_t)m.script].script.size();
    }

    bool missed()
    {
        plxsim_miss m;
        if (sim.misses(&m) == 0 || beyond_cut(m))
            return false;
        result.end = run_end::missed;
        result.miss = m;
        return true;
    }

    bool stalled(const sched_step &st, int64_t bound_ms, const std::string &what)
    {
        {
            std::lock_guard<std::mutex> lk(mu);
            if (since_ms(progress) < bound_ms)
                return false;
        }
        result.end = run_end::stalled;
        result.stalled_key = st.key;
        result.why = what;
        return true;
    }

    // Waits for a condition of the player's state, under its lock.
    template <typename P>
    bool until(const sched_step &st, int64_t bound_ms, const std::string &what, P ready)
    {
        for (;;) {
            {
                std::unique_lock<std::mutex> lk(mu);
                if (cv.wait_for(lk, std::chrono::milliseconds(20), ready))
                    return true;
            }
            if (missed() || stalled(st, bound_ms, what))
                return false;
        }
    }

    // Pending waits as the library counts them on a board.
    int64_t pending_count(int32_t handle)
    {
        wait_req all{};
        all.main_mask = all.board_mask = all.spare_mask_1 = all.spare_mask_2 = 0xFFFFFFFFu;
        if (lib.ioctl(handle, BRIZEL_IOCTL_WAIT_STATUS, &all) != 0)
            return -1;
        return all.count;
    }

    // A wait is pending once the library counts as pending every wait the
    // replay has started there and that has not returned: a time-out that
    // ended one meanwhile shows as its return. The count holds only for the
    // waits as they were while it was taken: one that returned meanwhile
    // would leave a wait not yet pending looking so.
    bool wait_pending(const sched_step &st)
    {
        const replay_call &c = plan.calls[st.index];
        for (int polls = 0;; polls++) {
            uint64_t changes;
            {
                std::lock_guard<std::mutex> lk(mu);
                if (returned[st.index])
                    return true;
                changes = waiting_changes[c.board];
            }
            int64_t n = pending_count(c.head.arg[0]);
            {
                std::lock_guard<std::mutex> lk(mu);
                if (returned[st.index] || (waiting_changes[c.board] == changes &&
                                           n == (int64_t)waiting[c.board].size()))
                    return true;
            }
            if (missed() || stalled(st, stall_ms, "a wait to be pending (record " +
                                                       std::to_string(c.seq) + ")"))
                return false;
            if (polls < 100)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // A capture cut short ends the replay once every thread has begun its
    // last call and taken the last step of its script: the calls still on
    // then were on when the process died.
    bool cut_made()
    {
        uint64_t end = plan.schedule.empty() ? 0 : plan.schedule.back().key;
        for (size_t ti = 0; ti < plan.threads.size(); ti++) {
            const replay_thread &t = plan.threads[ti];
            sched_step begun{sched_kind::enter, end, ti};
            if (!until(begun, stall_ms,
                       "thread " + std::to_string(t.number) + " to begin its last call",
                       [&] { return started[ti] == t.calls.size(); }))
                return false;
            if (t.script.empty())
                continue;
            int last = (int)t.script.size() - 1;
            sched_step taken{sched_kind::reached, t.step_seq.back() * REPLAY_SLOTS + 1, ti, last};
            if (!reached(taken))
                return false;
        }
        return true;
    }

    bool reached(const sched_step &st)
    {
        const replay_thread &t = plan.threads[st.index];
        for (;;) {
            if (sim.reached((int)st.index, st.step, 20) == 1)
                return true;
            if (missed() ||
                stalled(st, stall_ms,
                        "thread " + std::to_string(t.number) + " to make its call of record " +
                            std::to_string(t.step_seq[(size_t)st.step])))
                return false;
        }
    }

    void pace(const sched_step &st)
    {
        auto due = start + std::chrono::nanoseconds(st.time_ns);
        if (clock_type::now() < due)
            std::this_thread::sleep_until(due);
    }

    bool take(const sched_step &st)
    {
        switch (st.kind) {
        case sched_kind::enter: {
            pace(st);
            std::lock_guard<std::mutex> lk(mu);
            const replay_call &c = plan.calls[st.index];
            if (c.waits) {
                waiting[c.board].insert(st.index);
                waiting_changes[c.board]++;
            }
            allowed[c.thread]++;
            cv.notify_all();
            return true;
        }
        case sched_kind::pending:
            return wait_pending(st);
        case sched_kind::returned: {
            const replay_call &c = plan.calls[st.index];
            int64_t bound = stall_ms;
            if (c.timed_out && c.in.size() >= 24) {
                uint32_t t;
                memcpy(&t, c.in.data() + 20, 4);
                bound += t;
            }
            return until(st, bound, "the call of record " + std::to_string(c.seq) + " to return",
                         [&] { return returned[st.index] != 0; });
        }
        case sched_kind::release:
            pace(st);
            sim.release((int)st.index, st.step);
            return true;
        case sched_kind::reached:
            return reached(st);
        case sched_kind::unload: {
            std::lock_guard<std::mutex> lk(mu);
            may_unload[st.index] = 1;
            cv.notify_all();
            return true;
        }
        }
        return false;
    }

    // ---- set-up, the run and its end ----

    bool setup_sim()
    {
        sim.reset();
        for (const replay_device &d : plan.devices) {
            int n = sim.add_device(&d.desc);
            if (n < 0)
                return false;
            for (const auto &c : d.config)
                sim.config_write(n, c.first, c.second);
        }
        if (sim.begin((int)std::max<size_t>(plan.threads.size(), 1)) != 0)
            return false;
        for (size_t ti = 0; ti < plan.threads.size(); ti++) {
            const replay_thread &t = plan.threads[ti];
            for (const plxsim_step &st : t.script)
                sim.add((int)ti, &st);
            if (t.role == thread_role::interrupt)
                sim.expect(t.dev, (int)ti);
        }
        return true;
    }

    // After a miss or a stall: nothing more starts, the simulator answers as
    // its model, every thread comes back but from a wait, and the unload
    // ends those. After a capture cut short, every step was let go: the
    // simulator keeps playing until the unload, so that a step let go last
    // is still answered from its script however late its thread takes it.
    enum class playback { end, keep };
    void wind_down(playback how)
    {
        // Its mark in the replay's capture: a close of no handle.
        lib.close(0);
        if (how == playback::end)
            sim.end();
        {
            std::lock_guard<std::mutex> lk(mu);
            quit = true;
            cv.notify_all();
        }
        // A wait may only now come in, after a cancel: its board is
        // cancelled again until every call is back.
        auto until = clock_type::now() + std::chrono::milliseconds(wind_down_ms);
        while (clock_type::now() < until) {
            std::vector<int32_t> boards;
            {
                std::lock_guard<std::mutex> lk(mu);
                for (size_t i = 0; i < busy.size(); i++)
                    if (busy[i] && plan.calls[current[i]].head.call == REC_IOCTL)
                        boards.push_back(plan.calls[current[i]].head.arg[0]);
                if (std::find(busy.begin(), busy.end(), 1) == busy.end())
                    return;
            }
            for (int32_t handle : boards) {
                wait_req all{};
                all.main_mask = all.board_mask = all.spare_mask_1 = all.spare_mask_2 = 0xFFFFFFFFu;
                lib.ioctl(handle, BRIZEL_IOCTL_WAIT_CANCEL, &all);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void run(const fs::path &dir, const fs::path &witness, int n)
    {
        std::string why;
        if (!library_load(dir, n, &lib, &why)) {
            result.why = why;
            return;
        }
        if (!setup_sim()) {
            result.why = "the simulator does not take the captured system";
            replay_library_unload(lib.module);
            return;
        }
        size_t threads = plan.threads.size();
        allowed.assign(threads, 0);
        may_unload.assign(threads, 0);
        busy.assign(threads, 0);
        started.assign(threads, 0);
        current.assign(threads, 0);
        returned.assign(plan.calls.size(), 0);
        waiting.assign(plan.device_of.size() + 1, {});
        waiting_changes.assign(plan.device_of.size() + 1, 0);
        result.player = replay_thread_number();
        start = progress = clock_type::now();

        std::vector<std::thread> workers;
        for (size_t ti = 0; ti < threads; ti++)
            if (plan.threads[ti].role != thread_role::interrupt)
                workers.emplace_back([this, ti] { thread_body(ti); });

        result.end = run_end::done;
        for (const sched_step &st : plan.schedule) {
            if (!take(st))
                break;
            made_progress();
        }
        // A whole session ends with every thread back from its last call and
        // the unload made; a capture cut short is played as far as it goes.
        if (result.end == run_end::done && !plan.ended)
            (void)cut_made();
        if (result.end == run_end::done && plan.ended) {
            uint64_t end = plan.schedule.empty() ? 0 : plan.schedule.back().key;
            sched_step last{sched_kind::unload, end, 0};
            until(last, stall_ms, "the threads to end and the library to unload", [&] {
                for (uint8_t b : busy)
                    if (b)
                        return false;
                return unloaded;
            });
        }
        if (result.end == run_end::done && plan.ended)
            sim.end();
        else
            wind_down(result.end == run_end::done ? playback::keep : playback::end);
        for (size_t ti = 0; ti < plan.threads.size(); ti++)
            result.thread_of.push_back(sim.thread((int)ti));
        {
            std::lock_guard<std::mutex> lk(mu);
            quit = true;
            cv.notify_all();
        }
        unload_library();
        sim.end();
        for (std::thread &w : workers)
            w.join();
        std::string unreadable;
        cap_file f;
        if (!cap_read(witness.string(), &f, &unreadable) || f.sessions.empty()) {
            result.end = run_end::failed;
            result.why = "the replay's own capture " + witness.string() +
                         " is no readable capture: " + unreadable;
            return;
        }
        result.witness = f.sessions.front();
        if (result.end != run_end::done)
            for (const cap_record &r : result.witness.records) {
                capture_call_body c;
                if (r.thread == result.player && r.call(&c, nullptr) && c.call == REC_CLOSE &&
                    c.arg[0] == 0) {
                    result.stop_seq = r.seq;
                    break;
                }
            }
        if (result.witness.full) {
            result.end = run_end::failed;
            result.why = "the replay's own capture reached its limit";
        }
    }
};

int replay_count;

} // namespace

run_result replay_run(const replay_plan &plan, const replay_sim &sim)
{
    player p(plan, sim);
    int n = ++replay_count;
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec) /
                   ("brizelctl-replay-" + std::to_string(sys_pid()) + "-" + std::to_string(n));
    fs::remove_all(dir, ec);
    if (!fs::create_directories(dir, ec)) {
        p.result.why = "cannot make a directory for the replay: " + dir.string();
        return p.result;
    }
    fs::path witness = dir / "replay.pcapng";
    // Room for the session as recorded, and the player's own calls besides.
    uint64_t bytes = 0;
    for (const replay_call &c : plan.calls)
        bytes += 2 * (64 + c.in.size());
    for (const replay_thread &t : plan.threads)
        bytes += 80 * t.script.size();
    uint64_t mb = std::min<uint64_t>(1024, 64 + 4 * bytes / (1024 * 1024));
    sys_setenv("BRIZEL_QOR_CAPTURE", witness.string());
    sys_setenv("BRIZEL_QOR_CAPTURE_RING", "");
    sys_setenv("BRIZEL_QOR_CAPTURE_MAX", std::to_string(mb));
    sys_setenv("BRIZEL_QOR_LOG_FILE", (dir / "brizel.log").string());
    p.run(dir, witness, n);
    sys_setenv("BRIZEL_QOR_CAPTURE", "");
    fs::remove_all(dir, ec);
    return p.result;
}
