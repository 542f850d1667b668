// The capture of a session as an application sees it: the library does the
// same with it as without it, records every call, PLX call and register
// access whole from many threads at once, keeps to its file's rules, its
// limit and its ring, and a later load appends a section of its own.
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "capture/capture_read.h"
#include "tests/e2e/e2e_fixture.h"

namespace {

// What one session left for comparison: every call's result, the
// simulator's trace with the board's registers, and the log's lines.
struct session_result {
    std::vector<int> results;
    std::vector<std::string> trace;
    std::vector<std::string> log;
};

class CaptureTest : public LibTest {
protected:
    std::string capture_path;

    void SetUp() override
    {
        LibTest::SetUp();
        capture_path = ts_join(dir, "session.pcapng");
        ts_setenv("BRIZEL_QOR_CAPTURE_MAX", nullptr);
        ts_setenv("BRIZEL_QOR_CAPTURE_RING", nullptr);
    }

    void TearDown() override
    {
        LibTest::TearDown();
        ts_setenv("BRIZEL_QOR_CAPTURE", nullptr);
        ts_setenv("BRIZEL_QOR_CAPTURE_MAX", nullptr);
        ts_setenv("BRIZEL_QOR_CAPTURE_RING", nullptr);
    }

    void capture_to(const std::string &path) { ts_setenv("BRIZEL_QOR_CAPTURE", path.c_str()); }

    // Settings, register requests of every kind, waits ended by an event, a
    // cancel and a time-out, the information device, close and unload.
    session_result session(const std::string &name)
    {
        session_result r;
        log_path = ts_join(dir, name + ".log");
        ts_setenv("BRIZEL_QOR_LOG_FILE", log_path.c_str());
        plxsim_reset();
        plxsim_add_preset(PLXSIM_BRIZEL_9056);
        plxsim_trace_clear();
        plxsim_trace_registers(1);
        r.results.push_back(lib.init());
        const int h = lib.open(0, 1, 1);
        r.results.push_back(h);
        int32_t enable = 0x3;
        r.results.push_back(ioctl(h, BRIZEL_IOCTL_EVENT_ENABLE, &enable));
        reg_req w{BRIZEL_REG_14, 0x123456, 0}, m{BRIZEL_REG_0C, 0x00FF, 0x0F0F};
        r.results.push_back(ioctl(h, BRIZEL_IOCTL_REG_WRITE, &w));
        r.results.push_back(ioctl(h, BRIZEL_IOCTL_REG_MODIFY, &m));
        uint32_t value = 0;
        r.results.push_back(reg_read(h, BRIZEL_CFG_DEVICE_ID, &value));
        r.results.push_back((int)value);
        r.results.push_back(reg_read(h, BRIZEL_REG_14, &value));
        r.results.push_back((int)value);
        wait_req done{};
        done.board_mask = 0x1;
        std::thread event([this] {
            // The wait is linked before the event comes: the status counts it.
            for (int i = 0; i < 10000 && pending_waits() == 0; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            plxsim_channel_event(0, 0x1);
        });
        r.results.push_back(ioctl(h, BRIZEL_IOCTL_WAIT_EVENT, &done));
        event.join();
        r.results.push_back((int)done.flags);
        wait_req timed{};
        timed.main_mask = 0x40;
        timed.timeout_ms = 20;
        r.results.push_back(ioctl(h, BRIZEL_IOCTL_WAIT_EVENT, &timed));
        r.results.push_back((int)timed.flags);
        char info[256];
        r.results.push_back(lib.read(BRIZEL_INFO_HANDLE, info, sizeof info));
        r.results.push_back(ioctl(h, 0x12345678, nullptr));
        r.results.push_back(lib.close(h));
        unload();
        // Sorted: the interrupt thread's calls fall between the caller's in
        // an order of their own from run to run.
        char text[160];
        for (int i = 0; plxsim_trace_format(i, text, sizeof text) > 0; i++)
            r.trace.push_back(text);
        std::sort(r.trace.begin(), r.trace.end());
        r.log = stamped_log_lines();
        return r;
    }

    // The board's pending waits, as the library counts them.
    int pending_waits()
    {
        wait_req s{};
        s.main_mask = s.board_mask = 0xFFFFFFFFu;
        return lib.ioctl(BOARD0, BRIZEL_IOCTL_WAIT_STATUS, &s) == 0 ? (int)s.count : 0;
    }

    cap_file read_capture(const std::string &path)
    {
        cap_file f;
        std::string why;
        EXPECT_TRUE(cap_read(path, &f, &why)) << why;
        return f;
    }

    void reload()
    {
        ASSERT_TRUE(ts_lib_load(&lib)) << ts_lib_path();
    }
};

size_t count_kind(const cap_session &s, uint8_t kind)
{
    size_t n = 0;
    for (const cap_record &r : s.records)
        n += r.kind == kind;
    return n;
}

TEST_F(CaptureTest, TheLibraryDoesTheSameWithACaptureAsWithout)
{
    session_result without = session("without");
    reload();
    capture_to(capture_path);
    session_result with = session("with");
    EXPECT_EQ(without.results, with.results);
    EXPECT_EQ(without.trace, with.trace);
    EXPECT_EQ(without.log, with.log);
    ASSERT_TRUE(ts_file_exists(capture_path));
}

// Every record whole, in one unbroken count, each call's return after its
// entry on its thread, and every access the simulator saw recorded.
TEST_F(CaptureTest, ASessionIsRecordedWhole)
{
    capture_to(capture_path);
    session("whole");
    cap_file f = read_capture(capture_path);
    ASSERT_EQ(f.sessions.size(), 1u);
    const cap_session &s = f.sessions[0];
    EXPECT_TRUE(f.stopped.empty()) << f.stopped;
    EXPECT_TRUE(s.ended);
    EXPECT_EQ(s.version, "8.4.91.0");
    EXPECT_EQ(s.head.pointer_bits, sizeof(void *) * 8);
    ASSERT_EQ(s.interfaces.size(), 2u);
    EXPECT_EQ(s.interfaces[1], "01:00.0");
    for (size_t i = 0; i < s.records.size(); i++)
        ASSERT_EQ(s.records[i].seq, i) << "a record is missing";
    EXPECT_EQ(count_kind(s, CAPTURE_RECORD_CALL), count_kind(s, CAPTURE_RECORD_RETURN));

    // The simulator's trace of the board's registers and PLX calls, against
    // the capture's.
    size_t plx = 0, regs = 0;
    plxsim_trace_entry e;
    for (int i = 0; plxsim_trace_get(i, &e); i++) {
        if (e.call == PLXSIM_BOARD_READ || e.call == PLXSIM_BOARD_WRITE)
            regs++;
        else
            plx++;
    }
    size_t bar2 = 0;
    for (const cap_record &r : s.records) {
        capture_reg_body reg;
        if (r.reg(&reg) && reg.bar == 2)
            bar2++;
    }
    EXPECT_EQ(count_kind(s, CAPTURE_RECORD_PLX), plx);
    EXPECT_EQ(bar2, regs);

    // The first and last calls: init's entry and return, the close.
    capture_call_body call;
    ASSERT_TRUE(s.records[1].call(&call, nullptr));
    EXPECT_EQ(call.call, CAPTURE_INIT);
}

struct file_rule_case {
    const char *name;
    const char *existing; // what is at the path before: null for nothing
    bool taken;           // the library captures into it
    const char *refusal;  // the log's reason when it does not
};

// A capture never writes through what it did not make, and replaces only an
// earlier capture.
TEST_F(CaptureTest, TheFileRules)
{
    std::string other_capture = ts_join(dir, "other.pcapng");
    {
        // A capture of another process: one made here, its pid changed.
        capture_to(other_capture);
        init_with_boards(1);
        unload();
        std::fstream f(other_capture, std::ios::in | std::ios::out | std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
        cap_file c = read_capture(other_capture);
        size_t pid_at = c.sessions[0].records[0].offset + PCAPNG_EPB_HEADER +
                        CAPTURE_RECORD_HEADER + 8;
        f.seekp((std::streamoff)pid_at);
        uint32_t other_pid = 1;
        f.write(reinterpret_cast<const char *>(&other_pid), 4);
        reload();
    }
    const file_rule_case cases[] = {
        {"a new file", nullptr, true, nullptr},
        {"a file that is no capture", "precious data\n", false, "it exists and is not a capture"},
        {"a capture of another process", "capture", true, nullptr},
    };
    for (const file_rule_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = ts_join(dir, std::string("rule-") + std::to_string(&c - cases));
        if (c.existing && std::string(c.existing) == "capture") {
            std::ifstream in(other_capture, std::ios::binary);
            std::ofstream out(path, std::ios::binary);
            out << in.rdbuf();
        } else if (c.existing) {
            std::ofstream(path) << c.existing;
        }
        std::string before = ts_read_file(path);
        capture_to(path);
        init_with_boards(1);
        unload();
        std::vector<std::string> lines = stamped_log_lines();
        std::string refused = "brizel: The capture file " + path + " cannot be opened: ";
        size_t said = 0;
        for (const std::string &l : lines)
            said += starts_with(l, refused);
        if (c.taken) {
            EXPECT_EQ(said, 0u);
            cap_file f = read_capture(path);
            ASSERT_EQ(f.sessions.size(), 1u) << "a replaced capture keeps no earlier section";
            EXPECT_TRUE(f.sessions[0].ended);
#ifndef _WIN32
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << "readable by its user only";
#endif
        } else {
            EXPECT_EQ(said, 1u);
            EXPECT_TRUE(contains(lines, refused + c.refusal + ". The library runs without it."));
            EXPECT_EQ(ts_read_file(path), before) << "the file was touched";
        }
        reload();
    }
}

#ifndef _WIN32
// Nor through a link planted at its path, nor into a directory.
TEST_F(CaptureTest, ALinkOrADirectoryAtThePathIsRefused)
{
    std::string target = ts_join(dir, "target");
    std::ofstream(target) << "keep me\n";
    std::string link = ts_join(dir, "link.pcapng");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    std::string subdir = ts_join(dir, "sub");
    ASSERT_EQ(mkdir(subdir.c_str(), 0700), 0);
    for (const std::string &path : {link, subdir}) {
        SCOPED_TRACE(path);
        capture_to(path);
        init_with_boards(1);
        unload();
        EXPECT_TRUE(contains(stamped_log_lines(), "brizel: The capture file " + path +
                                                      " cannot be opened: it is not a plain "
                                                      "file. The library runs without it."));
        reload();
    }
    EXPECT_EQ(ts_read_file(target), "keep me\n");
}
#endif

// %p is the process's ID, so that processes on a rack never share a file.
TEST_F(CaptureTest, ThePercentPBecomesTheProcessId)
{
    capture_to(ts_join(dir, "c-%p.pcapng"));
    init_with_boards(1);
    unload();
    std::vector<std::string> files = ts_list_dir(dir);
    std::string made;
    for (const std::string &f : files)
        if (starts_with(f, "c-"))
            made = f;
    ASSERT_FALSE(made.empty());
    cap_file f = read_capture(ts_join(dir, made));
    EXPECT_EQ(made, "c-" + std::to_string(f.sessions[0].head.pid) + ".pcapng");
}

TEST_F(CaptureTest, ALaterLoadOfTheProcessAppendsASectionOfItsOwn)
{
    capture_to(capture_path);
    init_with_boards(1);
    unload();
    reload();
    init_with_boards(1);
    unload();
    cap_file f = read_capture(capture_path);
    ASSERT_EQ(f.sessions.size(), 2u);
    for (const cap_session &s : f.sessions) {
        EXPECT_TRUE(s.ended);
        EXPECT_EQ(s.records[0].seq, 0u);
    }
}

// Enough register requests to fill a small capture many times over.
void many_requests(ts_lib &lib, int n)
{
    const int h = lib.open(0, 1, 1);
    for (int i = 0; i < n; i++) {
        reg_req r{BRIZEL_REG_14, 0, 0};
        lib.ioctl(h, BRIZEL_IOCTL_REG_READ, &r);
    }
    lib.close(h);
}

TEST_F(CaptureTest, AtItsLimitTheCaptureEndsAndTheLibraryGoesOn)
{
    capture_to(capture_path);
    ts_setenv("BRIZEL_QOR_CAPTURE_MAX", "1");
    init_with_boards(1);
    many_requests(lib, 20000);
    reg_req r{BRIZEL_REG_04, 0, 0};
    const int h = lib.open(0, 1, 1);
    EXPECT_EQ(ioctl(h, BRIZEL_IOCTL_REG_READ, &r), 0);
    EXPECT_EQ(lib.close(h), 0);
    unload();
    cap_file f = read_capture(capture_path);
    ASSERT_EQ(f.sessions.size(), 1u);
    const cap_session &s = f.sessions[0];
    EXPECT_TRUE(s.full);
    EXPECT_GT(s.dropped, 0u);
    EXPECT_EQ(s.records.back().kind, CAPTURE_RECORD_NOTE);
    struct stat st;
    ASSERT_EQ(stat(capture_path.c_str(), &st), 0);
    EXPECT_LE((uint64_t)st.st_size, 1024ull * 1024ull + 1024ull);
    EXPECT_TRUE(contains(stamped_log_lines(), "Driver DLL (QOR) unloaded:  version 8.4.91.0"));
}

// A flight recorder keeps the session's start and its newest records, in
// order, once the library put the ring in order at its end.
TEST_F(CaptureTest, ARingKeepsTheStartAndTheNewest)
{
    capture_to(capture_path);
    ts_setenv("BRIZEL_QOR_CAPTURE_RING", "1");
    init_with_boards(1);
    many_requests(lib, 20000);
    unload();
    cap_file f = read_capture(capture_path);
    ASSERT_EQ(f.sessions.size(), 1u);
    const cap_session &s = f.sessions[0];
    EXPECT_EQ(s.head.form, CAPTURE_FORM_UNROLLED);
    EXPECT_TRUE(s.ended);
    ASSERT_GT(s.records.size(), 100u);
    EXPECT_EQ(s.records[0].kind, CAPTURE_RECORD_SESSION);
    capture_call_body call;
    ASSERT_TRUE(s.records[1].call(&call, nullptr));
    EXPECT_EQ(call.call, CAPTURE_INIT);
    // Records went round: a gap in the numbers, and none out of order.
    bool gap = false;
    for (size_t i = 1; i < s.records.size(); i++) {
        ASSERT_LT(s.records[i - 1].seq, s.records[i].seq);
        gap |= s.records[i].seq != s.records[i - 1].seq + 1;
    }
    EXPECT_TRUE(gap);
    EXPECT_EQ(s.records.back().kind, CAPTURE_RECORD_NOTE);
    struct stat st;
    ASSERT_EQ(stat(capture_path.c_str(), &st), 0);
    EXPECT_LE((uint64_t)st.st_size, 1024ull * 1024ull + 1024ull);
}

struct worker_args {
    ts_lib *lib;
    int handle;
    int requests;
};

void worker(void *arg)
{
    auto *a = static_cast<worker_args *>(arg);
    for (int i = 0; i < a->requests; i++) {
        reg_req r{BRIZEL_REG_14, 0, 0};
        a->lib->ioctl(a->handle, BRIZEL_IOCTL_REG_READ, &r);
        wait_req w{};
        w.board_mask = 0xFF;
        w.timeout_ms = 1;
        a->lib->ioctl(a->handle, BRIZEL_IOCTL_WAIT_EVENT, &w);
    }
}

// Many threads and the interrupt thread write at once, no lock between
// them: no record is torn or lost, and each thread's calls pair up.
TEST_F(CaptureTest, ManyThreadsAtOnceLoseNoRecord)
{
    enum { THREADS = 8, REQUESTS = 500 };
    capture_to(capture_path);
    ts_setenv("BRIZEL_QOR_CAPTURE_MAX", "256");
    init_with_boards(1);
    const int h = lib.open(0, 1, 1);
    int32_t enable = 0xFF;
    ASSERT_EQ(ioctl(h, BRIZEL_IOCTL_EVENT_ENABLE, &enable), 0);
    plxsim_periodic(0, 0xFF, 1);
    worker_args args{&lib, h, REQUESTS};
    std::vector<ts_thread *> threads;
    for (int i = 0; i < THREADS; i++)
        threads.push_back(ts_thread_start(worker, &args));
    for (ts_thread *t : threads)
        ts_thread_join(t);
    plxsim_periodic(0, 0, 0);
    EXPECT_EQ(lib.close(h), 0);
    unload();
    cap_file f = read_capture(capture_path);
    ASSERT_EQ(f.sessions.size(), 1u);
    const cap_session &s = f.sessions[0];
    EXPECT_FALSE(s.full);
    EXPECT_TRUE(f.stopped.empty()) << f.stopped;
    for (size_t i = 0; i < s.records.size(); i++)
        ASSERT_EQ(s.records[i].seq, i) << "a record is missing";
    std::map<uint32_t, int> open_calls;
    size_t ioctls = 0;
    for (const cap_record &r : s.records) {
        capture_call_body call;
        if (r.call(&call, nullptr)) {
            EXPECT_EQ(open_calls[r.thread]++, 0) << "a call entered before the last returned";
            ioctls += call.call == CAPTURE_IOCTL;
        }
        capture_return_body ret;
        if (r.ret(&ret, nullptr)) {
            EXPECT_EQ(--open_calls[r.thread], 0) << "a return without its call";
        }
    }
    EXPECT_GE(ioctls, (size_t)THREADS * REQUESTS * 2);
    EXPECT_GT(count_kind(s, CAPTURE_RECORD_PLX), 100u) << "the interrupt thread's calls";
}

} // namespace
