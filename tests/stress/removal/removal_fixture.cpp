/*
 * Loads and unloads the library around simulated boards and runs the calls that could hang on
 * threads of their own, each under a 60-second bound. A test adds its boards, runs the warm-up to
 * take the resource baseline, removes boards under a load of its own, unloads, then has the boards
 * returned and compared with that baseline. The board count, the current log path, the list of
 * waiters and the collected times are shared by these steps, so their order matters. Slot number,
 * simulator device index and expected handle all derive from one another.
 */
#include "tests/stress/removal/removal_fixture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

bool removal_eventually(const std::function<bool()> &done)
{
    const int64_t until = removal_now_ms() + REMOVAL_PATIENCE_S * 1000;
    while (!done()) {
        // One last evaluation after the deadline, so a condition that came true during the final
        // sleep still counts.
        if (removal_now_ms() > until)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Slot 0 gives 0xCF07 and slot 1 gives 0xCF17; works() asserts that open returns exactly this
// value.
int removal_handle(int slot) { return 0xCF07 + 16 * slot; }

// Slot 1 gives 0x00B00101 and slot 2 gives 0x00B00202, so a read that reached the wrong board
// shows, and none looks like the all ones of a removed board.
uint32_t removal_reg04(int slot) { return 0x00B00000u + 0x0101u * (uint32_t)slot; }

int64_t removal_now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The thread keeps a pointer to this object, which must therefore stay where it is until the call
// is over. If no thread starts, the body runs here on the caller, without a bound, and finish()
// then returns at once.
bounded_call::bounded_call(const std::string &what, std::function<void()> body)
    : what_(what), body_(std::move(body))
{
    start_ms_ = removal_now_ms();
    thread_ = ts_thread_start(run, this);
    if (thread_ == nullptr) {
        ADD_FAILURE() << what_ << ": no thread to run it on";
        run(this);
    }
}

// Joins before the members go away, since the running body still uses them and whatever its lambda
// captured by reference.
bounded_call::~bounded_call()
{
    if (thread_ != nullptr)
        finish();
}

void bounded_call::run(void *self)
{
    auto *c = static_cast<bounded_call *>(self);
    c->body_();
    c->end_ms_ = removal_now_ms();
    // Stored last: end_ms_ is a plain integer, and finish() reads it only after seeing this flag.
    c->done_.store(true);
}

int64_t bounded_call::finish()
{
    if (!removal_eventually([this] { return done_.load(); })) {
        // Printed on both streams: ctest shows one, a terminal both.
        printf("removal: %s did not return within %d s\n", what_.c_str(), REMOVAL_PATIENCE_S);
        fprintf(stderr, "removal: %s did not return within %d s\n", what_.c_str(),
                REMOVAL_PATIENCE_S);
        // _Exit flushes no streams, so the message would be lost without these calls.
        fflush(stdout);
        fflush(stderr);
        std::_Exit(1);
    }
    // Clearing the pointer lets finish() be called again, or the destructor run after it, without
    // a second join; the time returned stays the same.
    if (thread_ != nullptr) {
        ts_thread_join(thread_);
        thread_ = nullptr;
    }
    return end_ms_ - start_ms_;
}

void RemovalTest::SetUp()
{
    unload_probe_init();
    plxsim_reset();
    dir = ts_make_temp_dir();
    ASSERT_FALSE(dir.empty());
    ts_setenv("BRIZEL_QOR_LOG_DIR", nullptr);
}

void RemovalTest::TearDown()
{
    // The unload goes first because it ends waits still pending. Clearing the waiters joins their
    // threads, and a wait without a time-out would otherwise run into the bound and end the
    // process.
    if (lib_loaded)
        unload("unload after a failure");
    waiters.clear();
    plxsim_periodic(PLXSIM_ANY_DEVICE, 0, 0);
    ts_setenv("BRIZEL_QOR_LOG_FILE", nullptr);
    print_times();
    plxsim_reset();
    // After a failure the directory stays, with the logs of every load in it.
    if (!HasFailure()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}

void RemovalTest::add_boards(int n)
{
    for (int i = 0; i < n; ++i) {
        int d = plxsim_add_preset(PLXSIM_BRIZEL_9056);
        // The simulator must number its devices from 0 without gaps, as slots, handles and
        // register values are computed from that index.
        ASSERT_EQ(boards, d);
        plxsim_set_reg04(d, removal_reg04(d));
        ++boards;
    }
}

// Each load writes a new file, brizel-1.log, then brizel-2.log, so the log checks count lines of
// the latest load only. The library counts as loaded even when init fails as expected, and still
// has to be unloaded.
void RemovalTest::load(int init_result)
{
    log_path = ts_join(dir, "brizel-" + std::to_string(++logs) + ".log");
    ts_setenv("BRIZEL_QOR_LOG_FILE", log_path.c_str());
    ASSERT_TRUE(ts_lib_load(&lib)) << ts_lib_path();
    lib_loaded = true;
    EXPECT_EQ(init_result, lib.init());
}

int64_t RemovalTest::unload(const std::string &what)
{
    int64_t ms = bounded_call(what, [this] { ts_lib_unload(&lib); }).finish();
    lib_loaded = false;
    note_time(what, ms);
    return ms;
}

int64_t RemovalTest::close(int slot, const std::string &what)
{
    // Starts at a value other than the expected 0, so only a result written by the call can pass.
    int st = 1;
    int64_t ms = bounded_call(what, [&] { st = lib.close(removal_handle(slot)); }).finish();
    EXPECT_EQ(0, st) << what;
    note_time(what, ms);
    return ms;
}

void RemovalTest::warm_up()
{
    load(0);
    for (int slot = 0; slot < boards; ++slot)
        works(slot);
    unload("warm-up unload");
    times.clear();
    // Taken after the unload, so that whatever a first load leaves in the process for good belongs
    // to the baseline and is not taken for a leak later.
    base = unload_resources_now();
}

void RemovalTest::works(int slot)
{
    SCOPED_TRACE("board " + std::to_string(slot) + " at work");
    const int h = removal_handle(slot);
    ASSERT_EQ(h, lib.open(slot, 0, 1));
    reg_req r{BRIZEL_REG_04, 0, 0};
    EXPECT_EQ(0, lib.ioctl(h, BRIZEL_IOCTL_REG_READ, &r));
    EXPECT_EQ(removal_reg04(slot), r.value);
    reg_req w14{BRIZEL_REG_14, 0x00A5A5A5u, 0}, r14{BRIZEL_REG_14, 0, 0};
    EXPECT_EQ(0, lib.ioctl(h, BRIZEL_IOCTL_REG_WRITE, &w14));
    EXPECT_EQ(0, lib.ioctl(h, BRIZEL_IOCTL_REG_READ, &r14));
    EXPECT_EQ(0x00A5A5A5u, r14.value) << "a register round trip";
    int32_t enable = 0x000001;
    EXPECT_EQ(0, lib.ioctl(h, BRIZEL_IOCTL_EVENT_ENABLE, &enable));
    removal_waiter *w = wait_on(slot, 0, BRIZEL_WAIT_BOARD_CHANNEL(0), 60000);
    // The event is raised only once the library counts the wait as pending; otherwise it could
    // come before the wait it is meant to end.
    EXPECT_TRUE(removal_eventually([&] { return pending(slot) == 1; }));
    plxsim_channel_event(slot, 0x000001);
    w->call->finish();
    EXPECT_EQ(0, w->status.load());
    EXPECT_EQ(BRIZEL_WAIT_DONE, w->req.flags);
    EXPECT_EQ(BRIZEL_WAIT_BOARD_CHANNEL(0), w->req.board_mask);
    waiters.pop_back();
    EXPECT_EQ(0, lib.close(h));
}

// Call it with the library unloaded and after warm_up(). The simulator's view of each returned
// board is checked before the fresh load, because that load opens the boards and changes the same
// registers and counts.
void RemovalTest::return_and_reload(const std::vector<int> &removed)
{
    for (int d : removed) {
        SCOPED_TRACE("board " + std::to_string(d) + " back");
        plxsim_board_return(d);
        // Nothing the library did to the board before, or through its stale
        // objects after, reached the board that came back.
        EXPECT_EQ(0, plxsim_bridge_enables(d));
        EXPECT_EQ(0, plxsim_notifications_armed(d));
        EXPECT_EQ(0, plxsim_open_objects(d));
        EXPECT_EQ(0, plxsim_mapped_bars(d));
        EXPECT_EQ(0u, plxsim_board_reg(d, 0x10)) << "event enable";
        EXPECT_EQ(0u, plxsim_board_reg(d, 0x0C));
        EXPECT_EQ(removal_reg04(d), plxsim_board_reg(d, 0x04));
    }
    load(0);
    for (int slot = 0; slot < boards; ++slot)
        works(slot);
    unload("unload after the return");
    EXPECT_EQ(boards, log_lines("Device loaded:  ")) << "boards found by the fresh load";
    for (int d = 0; d < boards; ++d) {
        EXPECT_EQ(0, plxsim_open_objects(d)) << "device " << d;
        EXPECT_EQ(0, plxsim_mapped_bars(d)) << "device " << d;
        EXPECT_EQ(0, plxsim_notifications_armed(d)) << "device " << d;
    }
    // Threads told to end may still be on their way out.
    unload_resources now{};
    // The result is ignored on purpose: the last sample stays in `now`, and the checks below
    // report its numbers if the counts never came down.
    removal_eventually([&] {
        now = unload_resources_now();
        return now.threads <= base.threads && now.handles <= base.handles;
    });
    EXPECT_LE(now.threads, base.threads) << "threads: after the warm-up, and now";
    EXPECT_LE(now.handles, base.handles)
        << unload_handles_name() << ": after the warm-up, and now";
}

// Returns without knowing whether the wait has reached the library, so callers poll pending()
// before acting on it. Each waiter has its own allocation, which keeps the request block in place
// for the thread while the vector grows. A time-out of 0 means none.
removal_waiter *RemovalTest::wait_on(int slot, uint32_t main_mask, uint32_t board_mask,
                                     uint32_t timeout_ms)
{
    waiters.push_back(std::make_unique<removal_waiter>());
    removal_waiter *w = waiters.back().get();
    w->req.main_mask = main_mask;
    w->req.board_mask = board_mask;
    w->req.timeout_ms = timeout_ms;
    const int h = removal_handle(slot);
    // Copied so that the thread does not read `lib` while another thread unloads it.
    auto ioctl = lib.ioctl;
    w->call = std::make_unique<bounded_call>("a wait on board " + std::to_string(slot), [=] {
        w->status = ioctl(h, BRIZEL_IOCTL_WAIT_EVENT, &w->req);
        w->returned = true;
    });
    return w;
}

uint32_t RemovalTest::pending(int slot)
{
    wait_req s{};
    s.main_mask = s.board_mask = s.spare_mask_1 = s.spare_mask_2 = 0xFFFFFFFFu;
    // A refused request gives a count no caller expects, so it cannot pass for "none pending".
    if (lib.ioctl(removal_handle(slot), BRIZEL_IOCTL_WAIT_STATUS, &s) != 0)
        return 0xFFFFFFFFu;
    return s.count;
}

bool RemovalTest::gone(int slot)
{
    // A main event never raised, for a millisecond: a board that answers
    // lets it run out.
    wait_req probe{};
    probe.main_mask = 0x40;
    // Must not be 0, which would wait without a time-out on a board that is still there.
    probe.timeout_ms = 1;
    return lib.ioctl(removal_handle(slot), BRIZEL_IOCTL_WAIT_EVENT, &probe) == BRIZEL_E_NODEV;
}

// Only for waits that the library accepted, which return 0 and tell their outcome in the flags;
// one refused with BRIZEL_E_NODEV fails here. Pointers from wait_on() are dead afterwards.
void RemovalTest::check_waiters_back(uint32_t flags, const char *why)
{
    for (size_t i = 0; i < waiters.size(); ++i) {
        removal_waiter &w = *waiters[i];
        w.call->finish();
        EXPECT_EQ(0, w.status.load()) << "wait " << i;
        EXPECT_EQ(flags, w.req.flags) << "wait " << i << " " << why;
    }
    waiters.clear();
}

// Counts lines, not occurrences, and reads the file anew on each call. A framed report has two
// rule lines, so a search for the rule gives twice the number of reports.
int RemovalTest::log_lines(const std::string &text)
{
    int n = 0;
    for (const std::string &line : ts_lines(ts_read_file(log_path)))
        n += line.find(text) != std::string::npos;
    return n;
}

int RemovalTest::log_lines_exactly(const std::string &text)
{
    int n = 0;
    for (const std::string &line : ts_lines(ts_read_file(log_path)))
        n += ts_strip_stamp(line) == text;
    return n;
}

void RemovalTest::check_thread_reports(const std::vector<int> &removed)
{
    static const char *const thread_calls[] = {
        "Notification wait failure on device %d.",
        "Notification status failure on device %d.",
        "Interrupt enable failure on device %d.",
    };
    for (int d : removed)
        for (const char *format : thread_calls) {
            char message[96];
            snprintf(message, sizeof message, format, d);
            // None is fine too, as a given call need not have failed before the thread was
            // stopped.
            EXPECT_LE(log_lines_exactly(message), 1)
                << "\"" << message << "\": each run of failures is reported once";
        }
    EXPECT_EQ(0, log_lines("Interrupt thread did not end"));
}

void RemovalTest::note_time(const std::string &what, int64_t ms)
{
    times.push_back(what + " " + std::to_string(ms) + " ms");
}

void RemovalTest::print_times()
{
    if (times.empty())
        return;
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string line = std::string("removal: ") + (t ? t->name() : "?") + ":";
    // Times of 3 and 12 ms come out as "removal: Close: close 3 ms, unload 12 ms".
    for (size_t i = 0; i < times.size(); ++i)
        line += (i ? ", " : " ") + times[i];
    printf("%s\n", line.c_str());
    fflush(stdout);
}
