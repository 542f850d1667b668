// Worker threads with a confirmed start, and the scheduling boost.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/os_class.h"
#include "os/os_fault.h"
#include "os/os_log.h"
#include "os/os_thread.h"
#include "os/os_time.h"
#include "tests/support/test_support.h"
#include "tests/unit/os_capture.h"

namespace {

// Tests worker threads and the boost that their bodies run under, which lifts the thread's
// priority, the process priority class and the timer period. The class is shared by overlapping
// boosts: the first raiser records and raises it, later ones join as guests, and the last restore
// puts it back. Failure reports are remembered for the whole process as well, once per kind.
// Because of this lasting state, the fixture resets faults, reports and class before and after
// each test, and several cases reset again inside their loops.
const uint32_t kNormalClass = OS_NORMAL_PRIORITY_CLASS;
const uint32_t kHighClass = OS_HIGH_PRIORITY_CLASS;
// Follows each boost report, so counting this line counts the reports, whatever their messages.
const char kOnce[] = "This error is reported only once per application.";

// Puts back what the boosts (and their injected failures) may have changed.
bool reset_scheduling()
{
    // Faults go first, because one that is still armed could make the two scheduling calls below
    // fail. The class bookkeeping is dropped before the class itself is written, so no holder from
    // an earlier boost remains counted.
    os_fault_clear_all();
    os_thread_boost_reports_reset();
    os_class_reset();
    return os_sys_priority_class_set(os_sys_current_process(), kNormalClass) &&
           os_sys_thread_set_priority(os_sys_current_thread(), 0);
}

// Gives each test a known start of normal class and thread priority 0. A failed reset in SetUp is
// fatal, so the test body does not run on altered scheduling, which would make its expected values
// meaningless.
class OsThread : public testing::Test {
protected:
    void SetUp() override
    {
        os_time_start();
        ASSERT_TRUE(reset_scheduling());
    }
    void TearDown() override { reset_scheduling(); }
};

// Answers for the calling thread, so a worker's priority has to be read inside its body. The class
// below belongs to the process and can be read from any thread.
int32_t current_priority() { return os_sys_thread_get_priority(os_sys_current_thread()); }
uint32_t current_class() { return os_sys_priority_class_get(os_sys_current_process()); }

// Filled in by a worker and read by the test, hence the atomics. It must outlive the thread that
// receives its address.
struct BodyProbe {
    std::atomic<int> runs{0};
    std::atomic<int32_t> priority{0};
    std::atomic<uint32_t> cls{0};
};

int32_t probe_body(void *arg)
{
    BodyProbe *probe = static_cast<BodyProbe *>(arg);
    // Both values are sampled inside the body, which shows that the boost was in force before the
    // body began.
    probe->priority = current_priority();
    probe->cls = current_class();
    probe->runs += 1;
    return 12345; // nobody reads it
}

// Passed where creation must fail. Counting its runs turns a wrongly started thread into a visible
// failure, as those tests expect zero.
int32_t never_body(void *arg)
{
    static_cast<BodyProbe *>(arg)->runs += 1;
    return 0;
}

TEST_F(OsThread, NullArgumentsReturnEfaultAndLeaveTheObjectAlone)
{
    os_thread_t thread;
    memset(&thread, 0xA5, sizeof thread);
    // The copy keeps the filler for the comparison after the loop. A null argument is refused
    // before the object is touched, whereas a failed start clears it.
    os_thread_t before = thread;
    BodyProbe probe;
    struct {
        os_thread_t *object;
        os_thread_body_t body;
    } const cases[] = {{&thread, nullptr}, {nullptr, never_body}, {nullptr, nullptr}};
    for (const auto &c : cases) {
        capture_begin();
        EXPECT_EQ(os_thread_create(c.object, c.body, &probe), -14);
        EXPECT_EQ(capture_end(), "os_thread_create(): Function received NULL argument(s).\n");
    }
    EXPECT_EQ(memcmp(&thread, &before, sizeof thread), 0);
    EXPECT_EQ(probe.runs, 0);
    EXPECT_EQ(os_thread_destroy(nullptr), -14);
}

TEST_F(OsThread, BodiesRunOnceEachBoostedAndTheirThreadsEnd)
{
    const int kThreads = 16;
    BodyProbe probes[kThreads];
    capture_begin();
    for (BodyProbe &probe : probes) {
        os_thread_t thread;
        // The body returns at once: the start still counts as confirmed.
        ASSERT_EQ(os_thread_create(&thread, probe_body, &probe), 0);
        EXPECT_EQ(thread.tag, &thread);
        ASSERT_NE(thread.handle, nullptr);
        // The restore runs on the worker after its body returns, so waiting for the thread's end
        // is what makes the class check after the loops reliable. It also means that these threads
        // never overlap and each one raises the class from normal.
        EXPECT_EQ(os_sys_wait(thread.handle, OS_INFINITE), OS_WAIT_OBJECT_0);
        EXPECT_EQ(os_thread_destroy(&thread), 0);
        EXPECT_EQ(thread.tag, nullptr);
        EXPECT_EQ(thread.handle, nullptr);
        // A second destroy finds the fields null and still returns 0.
        EXPECT_EQ(os_thread_destroy(&thread), 0);
    }
    EXPECT_EQ(capture_end(), "");
    for (BodyProbe &probe : probes) {
        EXPECT_EQ(probe.runs, 1);
        // The creator's HIGHEST and the thread's own time-critical race.
        EXPECT_TRUE(probe.priority == OS_THREAD_PRIORITY_TIME_CRITICAL ||
                    probe.priority == OS_THREAD_PRIORITY_HIGHEST)
            << probe.priority;
        EXPECT_EQ(probe.cls, kHighClass);
    }
    EXPECT_EQ(current_class(), kNormalClass); // each thread's restore ran
}

TEST_F(OsThread, StartFailuresReturnMinusErrnoWithTheirMessage)
{
    // The status is the negated errno that the message prints: errno 11 gives -11 and errno 12
    // gives -12.
    struct {
        int fault;
        int32_t status;
        const char *message;
    } const cases[] = {
        {OS_FAULT_BEGIN_THREAD, -11,
         "os_thread_create(): _beginthreadex() returned NULL (errno = 11).\n"},
        // The same size on both backends: the 16-byte start record.
        {OS_FAULT_MALLOC, -12, "os_thread_create(): malloc(16) returned NULL (errno = 12).\n"},
    };
    BodyProbe probe;
    for (const auto &c : cases) {
        os_thread_t thread;
        thread.tag = &probe; // creation clears the object first
        thread.handle = &probe;
        os_fault_set(c.fault, 1);
        capture_begin();
        EXPECT_EQ(os_thread_create(&thread, never_body, &probe), c.status);
        EXPECT_EQ(capture_end(), c.message);
        EXPECT_EQ(thread.tag, nullptr);
        EXPECT_EQ(thread.handle, nullptr);
        // Had the stale pointers set above survived the failed creation, this call would act on
        // the probe as if it were a thread handle.
        EXPECT_EQ(os_thread_destroy(&thread), 0);
    }
    EXPECT_EQ(probe.runs, 0);
}

TEST_F(OsThread, BoostRaisesAndRestorePutsBackWhatItFound)
{
    // Starts from 1 and not from the default 0, so putting back the value that was found differs
    // from simply resetting it.
    ASSERT_TRUE(os_sys_thread_set_priority(os_sys_current_thread(), 1));
    os_thread_priority_t boost;
    // With the filler in place, the zero fields checked below must have been written by the raise.
    memset(&boost, 0xA5, sizeof boost);
    capture_begin();
    os_thread_priority_raise(&boost);
    EXPECT_EQ(boost.period_result, 0u);
    EXPECT_EQ(boost.thread, os_sys_current_thread());
    EXPECT_EQ(boost.saved_thread_priority, 1);
    EXPECT_NE(boost.priority_raised, 0);
    EXPECT_EQ(boost.priority_restored, 0);
    EXPECT_EQ(boost.process, os_sys_current_process());
    EXPECT_EQ(boost.saved_priority_class, kNormalClass);
    EXPECT_NE(boost.class_raised, 0);
    EXPECT_EQ(boost.class_restored, 0);
    EXPECT_EQ(current_priority(), OS_THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_EQ(current_class(), kHighClass);

    os_thread_priority_restore(&boost);
    EXPECT_EQ(capture_end(), "");
    EXPECT_NE(boost.priority_restored, 0);
    EXPECT_NE(boost.class_restored, 0);
    EXPECT_EQ(boost.period_release_result, 0u);
    EXPECT_EQ(current_priority(), 1);
    EXPECT_EQ(current_class(), kNormalClass);
}

// One expected report, in the parts that count_win_reports searches the captured text for.
struct Report {
    const char *message;
    const char *function;
    const char *code;
};

// One injected failure with everything it prints. The reports list must not be empty, since its
// first message names the case, and its size is also the expected number of once-only notes.
struct BoostFailure {
    int point;
    bool at_restore; // the point fails in the restore rather than the raise
    std::vector<Report> reports;
    std::vector<const char *> lines; // printed after the reports
};

// Each failure kind is reported once, with its consequence; the second
// failure of the same kind prints nothing.
TEST_F(OsThread, EachBoostFailureKindIsReportedOnce)
{
    const BoostFailure cases[] = {
        {OS_FAULT_TIME_BEGIN_PERIOD, false,
         {{"Failure setting time slice to 1ms.", "timeBeginPeriod", "0x8"}}, {}},
        {OS_FAULT_GET_THREAD_PRIORITY, false,
         {{"Failure reading thread's priority.", "GetThreadPriority", "0x8"}},
         {"Current priority will not be restored."}},
        {OS_FAULT_SET_THREAD_PRIORITY, false,
         {{"Failure adjusting thread's priority to Time Critical.", "SetThreadPriority", "0x8"}},
         {"Driver performance may be degraded."}},
        // The class read as 0 is still written back, which the kernel refuses.
        {OS_FAULT_GET_PRIORITY_CLASS, false,
         {{"Failure getting thread's priority class.", "GetPriorityClass", "0x8"},
          {"Failure restoring process priority class.", "SetPriorityClass", "0x57"}},
         {"Thread's starting priority class will not be restored.",
          "System performance may be affected."}},
        {OS_FAULT_SET_PRIORITY_CLASS, false,
         {{"Failure adjusting thread's priority class to High.", "SetPriorityClass", "0x8"}},
         {"Driver performance may be degraded."}},
        {OS_FAULT_SET_PRIORITY_CLASS, true,
         {{"Failure restoring process priority class.", "SetPriorityClass", "0x8"}},
         {"System performance may be affected."}},
        {OS_FAULT_SET_THREAD_PRIORITY, true,
         {{"Failure restoring thread's priority.", "SetThreadPriority", "0x8"}},
         {"System performance may be affected."}},
        {OS_FAULT_TIME_END_PERIOD, true,
         {{"Failure restoring time slice from 1ms.", "timeEndPeriod", "0x8"}}, {}},
    };
    for (const BoostFailure &c : cases) {
        SCOPED_TRACE(c.reports[0].message);
        for (int round = 0; round < 2; ++round) {
            os_thread_priority_t boost;
            capture_begin();
            // The moment of arming selects the call that fails. SetThreadPriority runs in both
            // halves, so a fault armed before the raise hits the raise to Time Critical, and one
            // armed between the two hits the write back.
            if (!c.at_restore)
                os_fault_set(c.point, 1);
            os_thread_priority_raise(&boost);
            if (c.at_restore)
                os_fault_set(c.point, 1);
            os_thread_priority_restore(&boost);
            std::string out = capture_end();
            // The same failure again must print nothing at all, neither the report nor the
            // consequence lines.
            if (round == 1) {
                EXPECT_EQ(out, "");
                continue;
            }
            for (const Report &r : c.reports)
                EXPECT_EQ(count_win_reports(out, r.message, r.function, r.code, "os_thread"), 1)
                    << out;
            // A failed class read gives two reports, because the restore fails as well, and so
            // expects the note twice; the other cases expect it once.
            EXPECT_EQ(count_of(out, kOnce), static_cast<int>(c.reports.size())) << out;
            for (const char *line : c.lines)
                EXPECT_EQ(count_of(out, line), 1) << out;
        }
        if (c.point == OS_FAULT_TIME_END_PERIOD) { // the failed releases left two requests
            os_sys_time_end_period(1);
            os_sys_time_end_period(1);
        }
        // Makes the report kinds printable again for the next case and undoes what a failed
        // restore left raised.
        EXPECT_TRUE(reset_scheduling());
    }
}

// In the log a boost report and the lines after it come in their order; the
// reporting line is the module's own business.
TEST_F(OsThread, BoostReportAndItsNotesAreLoggedInOrder)
{
    const std::string rule(40, '=');
    struct Case {
        int point;
        std::vector<std::string> body;
    } const cases[] = {
        {OS_FAULT_TIME_BEGIN_PERIOD,
         {rule, "Failure setting time slice to 1ms.", "Function: timeBeginPeriod()",
          "Error Code: 0x8", "Source: line N in os_thread", rule, kOnce}},
        {OS_FAULT_SET_THREAD_PRIORITY,
         {rule, "Failure adjusting thread's priority to Time Critical.",
          "Function: SetThreadPriority()", "Error Code: 0x8", "Source: line N in os_thread", rule,
          kOnce, "Driver performance may be degraded."}},
    };
    std::string dir = ts_make_temp_dir();
    ASSERT_FALSE(dir.empty());
    // With the directory variable unset, the file variable set in the loop is what names the log.
    ts_setenv("BRIZEL_QOR_LOG_DIR", nullptr);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.point);
        std::string path = ts_join(dir, "boost" + std::to_string(n++) + ".log");
        ts_setenv("BRIZEL_QOR_LOG_FILE", path.c_str());
        // The path must be in the environment before the log starts, and the log must be stopped
        // before the file is read back. A new file per case keeps the earlier case's lines out of
        // the comparison.
        ASSERT_EQ(os_log_start(), 0);
        os_thread_priority_t boost;
        os_fault_set(c.point, 1);
        os_thread_priority_raise(&boost);
        os_thread_priority_restore(&boost);
        ASSERT_EQ(os_log_stop(), 0);
        EXPECT_TRUE(reset_scheduling());

        std::vector<std::string> lines = ts_lines(ts_read_file(path));
        std::vector<std::string> unstamped;
        std::vector<std::string> body = ts_log_body(lines, &unstamped);
        // The streamed part is evaluated only when the expectation fails, so front() is not called
        // on an empty vector.
        EXPECT_TRUE(unstamped.empty()) << unstamped.front();
        for (std::string &text : body)
            if (text.rfind("Source: line ", 0) == 0 && digits_then(text, 13, " in os_thread"))
                text = "Source: line N in os_thread";
        EXPECT_EQ(body, c.body);
    }
    ts_setenv("BRIZEL_QOR_LOG_FILE", nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

TEST_F(OsThread, AnotherFailureKindIsStillReportedOnce)
{
    // Nothing is reset between calls of this lambda, so what has already been reported carries
    // over from one call to the next.
    auto boosted_output = [](int point) {
        os_thread_priority_t boost;
        capture_begin();
        os_fault_set(point, 1);
        os_thread_priority_raise(&boost);
        os_thread_priority_restore(&boost);
        return capture_end();
    };
    std::string first = boosted_output(OS_FAULT_TIME_BEGIN_PERIOD);
    EXPECT_EQ(count_of(first, "Failure setting time slice to 1ms."), 1) << first;
    std::string other = boosted_output(OS_FAULT_SET_THREAD_PRIORITY);
    EXPECT_EQ(count_of(other, "Failure adjusting thread's priority to Time Critical."), 1)
        << other;
    EXPECT_EQ(count_of(other, "time slice"), 0) << other;
    // Returning to the first kind after the second shows that the module remembers each of them,
    // not just the latest one.
    EXPECT_EQ(boosted_output(OS_FAULT_TIME_BEGIN_PERIOD), "");
    EXPECT_EQ(boosted_output(OS_FAULT_SET_THREAD_PRIORITY), "");
}

TEST_F(OsThread, FailedPriorityReadSkipsOnlyTheThreadPriorityRestore)
{
    // Starts from -1, so a priority left at Time Critical cannot be mistaken for the one that was
    // found.
    ASSERT_TRUE(os_sys_thread_set_priority(os_sys_current_thread(), -1));
    os_thread_priority_t boost;
    os_fault_set(OS_FAULT_GET_THREAD_PRIORITY, 1);
    capture_begin();
    os_thread_priority_raise(&boost);
    os_thread_priority_restore(&boost);
    capture_end();
    // The error value takes the place of a real priority. There is nothing valid to write back, so
    // the restore skips this part and still handles the class and the timer period.
    EXPECT_EQ(boost.saved_thread_priority, OS_THREAD_PRIORITY_ERROR_RETURN);
    EXPECT_NE(boost.priority_raised, 0);
    EXPECT_EQ(boost.priority_restored, 0);
    EXPECT_EQ(current_priority(), OS_THREAD_PRIORITY_TIME_CRITICAL); // left raised
    EXPECT_NE(boost.class_restored, 0);
    EXPECT_EQ(current_class(), kNormalClass);
    EXPECT_EQ(boost.period_release_result, 0u);
}

// Runs the numbered steps of several threads in one global order.
class Steps {
public:
    void at(int step)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        // The predicate covers spurious wakeups as well as a turn that came before the thread
        // began to wait.
        turn_.wait(hold, [&] { return next_ == step; });
    }
    void done()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ++next_;
        // Waiters wait for different numbers, so waking just one could pick a thread whose turn it
        // is not and leave the right one asleep.
        turn_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    int next_ = 0;
};

TEST_F(OsThread, OverlappingBoostsRestoredOutOfOrderLeaveTheOriginalClass)
{
    Steps steps;
    os_thread_priority_t first;
    os_thread_priority_t second;
    // Written by one thread and read after the join, so it needs no lock.
    uint32_t class_between = 0;
    capture_begin();
    std::thread a([&] {
        steps.at(0);
        os_thread_priority_raise(&first);
        steps.done();
        steps.at(2);
        os_thread_priority_restore(&first); // first in, first out
        // Sampled before done, while the second boost cannot yet have been restored. This is the
        // moment when a restore that ignored the other holder would already have dropped the
        // class.
        class_between = current_class();
        steps.done();
    });
    std::thread b([&] {
        steps.at(1);
        os_thread_priority_raise(&second);
        steps.done();
        steps.at(3);
        os_thread_priority_restore(&second);
        steps.done();
    });
    a.join();
    b.join();
    EXPECT_EQ(capture_end(), "");
    EXPECT_EQ(class_between, kHighClass); // still held
    EXPECT_EQ(current_class(), kNormalClass);
    // The second raiser joined the raised class: it records the class found
    // before any boost, not the high class.
    EXPECT_EQ(first.saved_priority_class, kNormalClass);
    EXPECT_EQ(second.saved_priority_class, kNormalClass);
    EXPECT_NE(first.class_raised, 0);
    EXPECT_NE(second.class_raised, 0);
    EXPECT_EQ(first.class_guest, 0);
    EXPECT_NE(second.class_guest, 0);
    EXPECT_NE(first.class_restored, 0);
    EXPECT_NE(second.class_restored, 0);
}

// The last holder out while a guest is still in leaves the class raised to
// the guest; the next raiser takes it back without a class call, and
// whichever of the two goes last puts it back.
TEST_F(OsThread, AClassLeftToItsGuestIsTakenBackByTheNextRaiser)
{
    struct Order {
        const char *name;
        bool guest_last;
    } const orders[] = {{"the raiser goes first", true}, {"the guest goes first", false}};
    for (const Order &o : orders) {
        SCOPED_TRACE(o.name);
        os_thread_priority_t holder;
        os_thread_priority_t guest;
        os_thread_priority_t raiser;
        os_fault_count_calls();
        capture_begin();
        os_thread_priority_raise(&holder);
        os_thread_priority_raise(&guest);
        os_thread_priority_restore(&holder);
        uint32_t left = current_class();
        os_thread_priority_raise(&raiser);
        os_thread_priority_restore(o.guest_last ? &raiser : &guest);
        uint32_t one_still_in = current_class();
        os_thread_priority_restore(o.guest_last ? &guest : &raiser);
        EXPECT_EQ(capture_end(), "");
        EXPECT_EQ(left, kHighClass);
        EXPECT_EQ(one_still_in, kHighClass);
        EXPECT_EQ(current_class(), kNormalClass);
        EXPECT_NE(guest.class_guest, 0);
        EXPECT_EQ(raiser.class_guest, 0); // a holder, though it found the class raised
        EXPECT_EQ(raiser.saved_priority_class, kNormalClass);
        EXPECT_NE(raiser.class_restored, 0);
        EXPECT_EQ(os_fault_calls(OS_FAULT_GET_PRIORITY_CLASS), 1); // the first holder's
        EXPECT_EQ(os_fault_calls(OS_FAULT_SET_PRIORITY_CLASS), 2); // its raise, and the last out's
        EXPECT_TRUE(reset_scheduling());
    }
}

// Keeps its thread alive, and with it the boost that surrounds the body, until the flag is set.
// The flag must outlive the thread.
int32_t hold_body(void *arg)
{
    while (!static_cast<std::atomic<bool> *>(arg)->load())
        os_time_sleep_ms(1);
    return 0;
}

// While a worker thread holds the class (a board's interrupt thread does for
// its life), a call joins it and makes no class call of its own.
TEST_F(OsThread, CallsJoinTheClassThatAWorkerThreadHolds)
{
    std::atomic<bool> release{false};
    os_thread_t worker;
    ASSERT_EQ(os_thread_create(&worker, hold_body, &release), 0);
    // Counting starts once the creation has returned, so the worker's own calls stay out of the
    // tally. This relies on the worker having raised the class by the time its start is confirmed.
    os_fault_count_calls();
    capture_begin();
    os_thread_priority_t call;
    os_thread_priority_raise(&call);
    uint32_t inside = current_class();
    os_thread_priority_restore(&call);
    EXPECT_EQ(capture_end(), "");
    EXPECT_EQ(os_fault_calls(OS_FAULT_GET_PRIORITY_CLASS), 0);
    EXPECT_EQ(os_fault_calls(OS_FAULT_SET_PRIORITY_CLASS), 0);
    // One call for the raise and one for the restore, since a thread's priority is its own and
    // cannot be shared like the class.
    EXPECT_EQ(os_fault_calls(OS_FAULT_SET_THREAD_PRIORITY), 2); // its own thread still boosted
    EXPECT_NE(call.class_raised, 0);
    EXPECT_NE(call.class_guest, 0);
    EXPECT_EQ(call.saved_priority_class, kNormalClass); // what the worker found
    EXPECT_EQ(inside, kHighClass);
    EXPECT_EQ(current_class(), kHighClass); // the worker's still

    // The worker is the last holder, so the class falls back to normal only when it ends. The wait
    // has to come before the final class check and before release goes out of scope.
    release = true;
    EXPECT_EQ(os_sys_wait(worker.handle, OS_INFINITE), OS_WAIT_OBJECT_0);
    EXPECT_EQ(os_thread_destroy(&worker), 0);
    EXPECT_EQ(current_class(), kNormalClass);
}

// A thread terminated while it raised or restored the class would leave the
// class's lock taken for good: the others give up on it after a while,
// report a time-out, and the work goes on.
TEST_F(OsThread, BoostGivesUpOnAClassLockLeftTaken)
{
    struct GiveUp {
        const char *branch;
        bool as_guest;   // another boost holds the class around the stalled one
        bool at_restore; // the restore finds the state stalled, not the raise
        const char *message;
        const char *consequence;
        uint32_t class_inside; // while the stalled boost is in force
        uint32_t class_after;  // once every boost is restored
    } const cases[] = {
        {"the first raise", false, false, "Failure adjusting thread's priority class to High.",
         "Driver performance may be degraded.", kNormalClass, kNormalClass},
        // Still counted as a holder: nobody puts the class back.
        {"the last holder's restore", false, true, "Failure restoring process priority class.",
         "System performance may be affected.", kHighClass, kHighClass},
        // The holder still in puts it back.
        {"a guest's restore", true, true, "Failure restoring process priority class.",
         "System performance may be affected.", kHighClass, kNormalClass},
    };
    for (const GiveUp &c : cases) {
        SCOPED_TRACE(c.branch);
        os_thread_priority_t holder;
        os_thread_priority_t stalled;
        capture_begin();
        if (c.as_guest)
            os_thread_priority_raise(&holder);
        if (!c.at_restore)
            os_fault_set(OS_FAULT_CLASS_STALL, 1);
        os_thread_priority_raise(&stalled);
        uint32_t inside = current_class();
        if (c.at_restore)
            os_fault_set(OS_FAULT_CLASS_STALL, 1);
        os_thread_priority_restore(&stalled);
        if (c.as_guest)
            os_thread_priority_restore(&holder);
        std::string out = capture_end();

        EXPECT_EQ(count_win_reports(out, c.message, "SetPriorityClass", "0x5B4", "os_thread"), 1)
            << out;
        EXPECT_EQ(count_of(out, kOnce), 1) << out; // no other report
        EXPECT_EQ(count_of(out, c.consequence), 1) << out;
        EXPECT_EQ(stalled.class_raised != 0, c.at_restore);
        EXPECT_EQ(stalled.class_guest != 0, c.as_guest);
        EXPECT_EQ(inside, c.class_inside);
        EXPECT_EQ(current_class(), c.class_after);
        // The thread's own boost is not held up.
        EXPECT_NE(stalled.priority_raised, 0);
        EXPECT_NE(stalled.priority_restored, 0);
        EXPECT_EQ(current_priority(), 0);
        EXPECT_TRUE(reset_scheduling());
    }
}

TEST_F(OsThread, ConcurrentBoostsLeaveTheOriginalClass)
{
    const int kThreads = 4;
    const int kRounds = 300;
    std::atomic<int> not_high{0};
    auto work = [&] {
        for (int i = 0; i < kRounds; ++i) {
            os_thread_priority_t boost;
            os_thread_priority_raise(&boost);
            // Checked while this thread's own boost is in force, so a restore on another thread
            // that dropped the class too early shows up here. The four threads make 1200 raise and
            // restore pairs in all.
            if (current_class() != kHighClass)
                not_high += 1;
            os_thread_priority_restore(&boost);
        }
    };
    capture_begin();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(work);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(capture_end(), "");
    EXPECT_EQ(not_high, 0); // no restore ran under a boost still in force
    // Meaningful only after all the joins, when no boost remains in force.
    EXPECT_EQ(current_class(), kNormalClass);
}

} // namespace
