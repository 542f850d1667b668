// Semaphores and the register lock (a recursive kernel mutex).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "os/os_fault.h"
#include "os/os_sem.h"
#include "os/os_sys.h"
#include "tests/unit/os_capture.h"

namespace {

// Exercises the semaphore and recursive mutex wrappers through their return values, their tag and
// handle fields and the text they print. Calls are bracketed by capture_begin and capture_end, so
// silence is checked as strictly as a report. Where a count or an owner matters, the tests go
// round the wrappers and poll the raw handle with a zero timeout, and a poll that succeeds takes
// what it finds. Injected faults outlive the code that arms them, so the teardown clears them even
// when a test stops early.
class OsSem : public testing::Test {
protected:
    void TearDown() override { os_fault_clear_all(); }
};

// Takes the mutex on another thread without blocking, and gives it back.
bool other_thread_takes(os_handle_t mutex)
{
    uint32_t result = 0;
    // The mutex is recursive, so its owner would get through; only a different thread can tell
    // whether it is held. The join comes before result is read, which is why a plain variable is
    // enough.
    std::thread([&] {
        result = os_sys_wait(mutex, 0);
        // An abandoned wait also hands over ownership. Without the release here, this thread would
        // end as the owner and abandon the mutex once more.
        if (result == OS_WAIT_OBJECT_0 || result == OS_WAIT_ABANDONED)
            os_sys_mutex_release(mutex);
    }).join();
    // An abandoned mutex counts as not taken, so callers see true only for an ordinary free mutex.
    return result == OS_WAIT_OBJECT_0;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST_F(OsSem, ClearedAndNullObjectsAreInert)
{
    capture_begin();
    os_sem_t sem{};
    os_spinlock_t lock{};
    // Locking an inert object returns 0, the same value as a real lock, although nothing is held.
    EXPECT_EQ(os_sem_lock(&sem), 0);
    os_sem_unlock(&sem);
    os_sem_destroy(&sem);
    os_spinlock_lock(&lock);
    os_spinlock_unlock(&lock);
    os_spinlock_destroy(&lock);
    EXPECT_EQ(os_sem_lock(nullptr), 0);
    os_sem_unlock(nullptr);
    os_sem_destroy(nullptr);
    os_spinlock_lock(nullptr);
    os_spinlock_unlock(nullptr);
    os_spinlock_destroy(nullptr);
    EXPECT_EQ(capture_end(), "");
    EXPECT_EQ(sem.tag, nullptr);
    EXPECT_EQ(sem.handle, nullptr);
}

TEST_F(OsSem, CreateMakesLiveObjectsAndDestroyClearsThemOnce)
{
    os_sem_t sem;
    os_sem_t qty;
    os_spinlock_t lock;
    memset(&sem, 0xA5, sizeof sem); // creation clears whatever was there
    ASSERT_EQ(os_sem_create(&sem), 0);
    ASSERT_EQ(os_sem_create_qty(&qty, 4, 0), 0);
    ASSERT_EQ(os_spinlock_create(&lock), 0);
    // While an object is live its tag is its own address, so a bytewise copy elsewhere would not
    // carry a matching tag.
    EXPECT_EQ(sem.tag, &sem);
    EXPECT_NE(sem.handle, nullptr);
    EXPECT_EQ(qty.tag, &qty);
    EXPECT_EQ(lock.tag, &lock);
    EXPECT_NE(lock.handle, nullptr);

    capture_begin();
    // The second round destroys objects that are already cleared. It stays silent only because the
    // first round nulled the fields, so no handle is closed twice.
    for (int round = 0; round < 2; ++round) {
        os_sem_destroy(&sem);
        os_sem_destroy(&qty);
        os_spinlock_destroy(&lock);
        EXPECT_EQ(sem.tag, nullptr);
        EXPECT_EQ(sem.handle, nullptr);
        EXPECT_EQ(qty.handle, nullptr);
        EXPECT_EQ(lock.tag, nullptr);
        EXPECT_EQ(lock.handle, nullptr);
        EXPECT_EQ(os_sem_lock(&sem), 0); // destroyed: inert again
    }
    EXPECT_EQ(capture_end(), "");
}

TEST_F(OsSem, NullObjectCreationReturnsEfault)
{
    // Lambdas without captures convert to plain function pointers, which lets creators with
    // different parameters share one table. The spinlock row expects no text, unlike the two
    // semaphore rows.
    struct {
        int32_t (*create)();
        const char *printed;
    } const cases[] = {
        {[] { return os_sem_create(nullptr); }, "Semaphore creation failure.\n"},
        {[] { return os_sem_create_qty(nullptr, 1, 0); }, "Semaphore qty creation failure.\n"},
        {[] { return os_spinlock_create(nullptr); }, ""},
    };
    for (const auto &c : cases) {
        capture_begin();
        EXPECT_EQ(c.create(), -14);
        EXPECT_EQ(capture_end(), c.printed);
    }
}

TEST_F(OsSem, KernelCreationFailureIsReportedAndLeavesTheObjectInert)
{
    // The status is minus the sum of 1000 and the kernel's code: 0x8 gives -1008, and 0x57, which
    // is 87, gives -1087. The last two rows need no fault, because an initial count of 2 over a
    // maximum of 1, and a maximum of 0, are refused as they stand.
    struct {
        int fault; // -1: none, the counts themselves are refused
        int32_t maximum, initial;
        bool qty;
        int32_t status;
        const char *message;
        const char *code;
    } const cases[] = {
        {OS_FAULT_CREATE_SEMAPHORE, 1, 1, false, -1008, "Semaphore creation failure.", "0x8"},
        {OS_FAULT_CREATE_SEMAPHORE, 1, 0, true, -1008, "Semaphore qty creation failure.", "0x8"},
        {-1, 1, 2, true, -1087, "Semaphore qty creation failure.", "0x57"},
        {-1, 0, 0, true, -1087, "Semaphore qty creation failure.", "0x57"},
    };
    for (const auto &c : cases) {
        if (c.fault >= 0)
            os_fault_set(c.fault, 1);
        // Left uninitialised, so the null checks below depend on creation clearing the object even
        // when it fails.
        os_sem_t sem;
        capture_begin();
        int32_t status =
            c.qty ? os_sem_create_qty(&sem, c.maximum, c.initial) : os_sem_create(&sem);
        std::string out = capture_end();
        EXPECT_EQ(status, c.status) << c.message << " " << c.code;
        EXPECT_EQ(count_win_reports(out, c.message, "CreateSemaphore", c.code, "os_sem"), 1) << out;
        EXPECT_EQ(sem.tag, nullptr);
        EXPECT_EQ(sem.handle, nullptr);
        // This lock would block or report if a failed creation left a half-made object behind; an
        // inert one returns 0.
        EXPECT_EQ(os_sem_lock(&sem), 0);
        os_sem_unlock(&sem);
    }

    os_fault_set(OS_FAULT_CREATE_MUTEX, 1);
    os_spinlock_t lock;
    capture_begin();
    EXPECT_EQ(os_spinlock_create(&lock), -1008);
    std::string out = capture_end();
    EXPECT_EQ(
        count_win_reports(out, "Mutex creation failure.", "CreateMutex", "0x8", "os_spinlock"), 1)
        << out;
    EXPECT_EQ(lock.tag, nullptr);
    os_spinlock_lock(&lock);
    os_spinlock_unlock(&lock);
    os_spinlock_destroy(&lock);
}

TEST_F(OsSem, ReleasesBeyondTheMaximumAreIgnoredSilently)
{
    // The count stops at the maximum: {3, 2, 5} would reach 7 and stays at 3, {1, 0, 3} stays at
    // 1, and {3, 0, 1} reaches 1 without touching the limit.
    struct {
        int32_t maximum, initial, releases;
    } const cases[] = {{1, 1, 2}, {1, 0, 3}, {3, 2, 5}, {3, 0, 1}};
    for (const auto &c : cases) {
        os_sem_t sem;
        ASSERT_EQ(os_sem_create_qty(&sem, c.maximum, c.initial), 0);
        capture_begin();
        for (int32_t i = 0; i < c.releases; ++i)
            os_sem_unlock(&sem);
        EXPECT_EQ(capture_end(), "");
        int32_t expected = std::min(c.maximum, c.initial + c.releases);
        // Each successful poll takes one count, so exactly the expected number must succeed before
        // the next one times out.
        for (int32_t i = 0; i < expected; ++i)
            EXPECT_EQ(os_sys_wait(sem.handle, 0), OS_WAIT_OBJECT_0) << "count " << i;
        EXPECT_EQ(os_sys_wait(sem.handle, 0), OS_WAIT_TIMEOUT);
        os_sem_destroy(&sem);
    }
}

TEST_F(OsSem, BinarySemaphoreReleasedTwiceStaysAtOne)
{
    os_sem_t sem;
    ASSERT_EQ(os_sem_create(&sem), 0);
    // A plain semaphore starts with a count of one, so this lock returns at once and brings it to
    // zero. Of the two unlocks that follow, the second has no room left.
    ASSERT_EQ(os_sem_lock(&sem), 0);
    os_sem_unlock(&sem);
    os_sem_unlock(&sem);
    EXPECT_EQ(os_sem_lock(&sem), 0);
    EXPECT_EQ(os_sys_wait(sem.handle, 0), OS_WAIT_TIMEOUT);
    os_sem_destroy(&sem);
}

TEST_F(OsSem, EmptySemaphoreBlocksUntilAnotherThreadUnlocks)
{
    os_sem_t sem;
    ASSERT_EQ(os_sem_create_qty(&sem, 1, 0), 0);
    std::atomic<bool> released{false};
    std::thread other([&] {
        pause_ms(50);
        // Set before the unlock, so a lock that was really let through by this thread must find it
        // true. The pause gives a lock that fails to block time to return first and find it false.
        released = true;
        os_sem_unlock(&sem);
    });
    EXPECT_EQ(os_sem_lock(&sem), 0);
    EXPECT_TRUE(released);
    other.join();
    EXPECT_EQ(os_sys_wait(sem.handle, 0), OS_WAIT_TIMEOUT); // the one count was taken
    os_sem_destroy(&sem);
}

TEST_F(OsSem, FailedWaitPrintsItsBlockOnTheConsoleAndHoldsNothing)
{
    os_sem_t sem;
    ASSERT_EQ(os_sem_create(&sem), 0);
    os_fault_set(OS_FAULT_SEM_WAIT, 1);
    capture_begin();
    // The failed wait's code 0xFFFFFFFF is -1 as a signed 32-bit value, so the usual sum of 1000
    // and the code gives 999, hence -999.
    EXPECT_EQ(os_sem_lock(&sem), -999);
    EXPECT_EQ(capture_end(), "\n========================================\n"
                             "Semaphore lock failure.\n"
                             "Function: WaitForSingleObject()\n"
                             "Error Code: 0xFFFFFFFF\n"
                             "========================================\n");
    // The count is still there to be taken, so the failed lock did not use it up.
    EXPECT_EQ(os_sys_wait(sem.handle, 0), OS_WAIT_OBJECT_0);
    os_sem_destroy(&sem);
}

TEST_F(OsSem, LocksExcludeEachOther)
{
    os_sem_t sem;
    os_spinlock_t lock;
    ASSERT_EQ(os_sem_create(&sem), 0);
    ASSERT_EQ(os_spinlock_create(&lock), 0);
    int sem_count = 0; // plain: the locks alone keep them consistent
    int lock_count = 0;
    const int rounds = 5000;
    // ASSERT_EQ returns from the enclosing function, which must return void. Here that is the
    // lambda, so a failed lock ends this worker's loop and not the test.
    auto work = [&] {
        for (int i = 0; i < rounds; ++i) {
            ASSERT_EQ(os_sem_lock(&sem), 0);
            ++sem_count;
            os_sem_unlock(&sem);
            // Taken twice and released twice in each round, so the exclusion also covers the
            // nested depth: after the first unlock the other thread must still be kept out.
            os_spinlock_lock(&lock);
            os_spinlock_lock(&lock);
            ++lock_count;
            os_spinlock_unlock(&lock);
            os_spinlock_unlock(&lock);
        }
    };
    capture_begin();
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(capture_end(), "");
    EXPECT_EQ(sem_count, 2 * rounds);
    EXPECT_EQ(lock_count, 2 * rounds);
    os_spinlock_destroy(&lock);
    os_sem_destroy(&sem);
}

TEST_F(OsSem, SpinlockIsRecursiveAndOwned)
{
    os_spinlock_t lock;
    ASSERT_EQ(os_spinlock_create(&lock), 0);
    capture_begin();
    os_spinlock_lock(&lock);
    os_spinlock_lock(&lock); // the owner does not block
    EXPECT_FALSE(other_thread_takes(lock.handle));
    os_spinlock_unlock(&lock);
    EXPECT_FALSE(other_thread_takes(lock.handle)); // still held once
    os_spinlock_unlock(&lock);
    EXPECT_TRUE(other_thread_takes(lock.handle));
    EXPECT_EQ(capture_end(), "");
    os_spinlock_destroy(&lock);
}

TEST_F(OsSem, UnlockWithoutOwningIsReported)
{
    os_spinlock_t lock;
    ASSERT_EQ(os_spinlock_create(&lock), 0);
    capture_begin();
    // The mutex exists but no thread holds it, so the kernel refuses the release and the refusal
    // must surface as a report.
    os_spinlock_unlock(&lock);
    std::string out = capture_end();
    EXPECT_EQ(count_win_reports(out, "Mutex unlock failure.", "ReleaseMutex", "0x120",
                                "os_spinlock"),
              1)
        << out;
    os_spinlock_destroy(&lock);
}

TEST_F(OsSem, AbandonedSpinlockIsReportedThenOwned)
{
    os_spinlock_t lock;
    ASSERT_EQ(os_spinlock_create(&lock), 0);
    // The thread ends as the owner, which makes the kernel mark the mutex abandoned. The join
    // ensures this has happened before the next wait.
    std::thread([&] {
        os_spinlock_lock(&lock);
        os_spinlock_lock(&lock); // ends holding it twice
    }).join();

    capture_begin();
    // An abandoned wait reports 0x80 and still grants ownership, so this is a warning about the
    // previous owner and not a failed lock.
    os_spinlock_lock(&lock);
    std::string out = capture_end();
    EXPECT_EQ(count_win_reports(out, "Unexpected mutex wait return value.", "WaitForSingleObject",
                                "0x80", "os_spinlock"),
              1)
        << out;
    EXPECT_FALSE(other_thread_takes(lock.handle));
    capture_begin();
    os_spinlock_unlock(&lock); // held once, whatever the dead owner's depth
    EXPECT_EQ(capture_end(), "");
    // The helper rejects an abandoned result, so this also shows that the earlier wait used up the
    // abandoned state.
    EXPECT_TRUE(other_thread_takes(lock.handle));
    os_spinlock_destroy(&lock);
}

} // namespace
