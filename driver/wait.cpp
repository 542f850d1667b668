/* Waits for board events: a node per blocked caller on the board's wait list,
 * ended by a wake pass, a cancel or its own time-out. */
#include "driver/wait.h"

#include "os/os_event.h"
#include "os/os_sem.h"
#include "os/os_time.h"

// Blocks callers until a board event they asked for arrives, a cancel hits them or their time runs
// out. Each wait is a node in the waiter's own stack frame, linked into the board's list under the
// register lock. A waker unlinks the node, writes the outcome into the waiter's request and
// signals its event; a waiter that finds its node still linked afterwards records a time-out. The
// request thus carries both the question and the answer, and the node must be off the list before
// its frame ends.
static int32_t wait_validate(const wait_req *r)
{
    if (r->flags != 0) return BRIZEL_E_INVAL;
    if (r->main_mask & ~BRIZEL_WAIT_MAIN_ALL) return BRIZEL_E_INVAL;
    if (r->board_mask & ~BRIZEL_WAIT_BOARD_ALL) return BRIZEL_E_INVAL;
    if (r->spare_mask_1 != 0 || r->spare_mask_2 != 0) return BRIZEL_E_INVAL;
    if (r->count != 0) return BRIZEL_E_INVAL;
    if (r->timeout_ms > BRIZEL_WAIT_TIMEOUT_MAX) return BRIZEL_E_INVAL;
    if ((r->main_mask | r->board_mask | r->spare_mask_1 | r->spare_mask_2) == 0)
        return BRIZEL_E_INVAL;
    return 0;
}

// The dispatcher calls this with the board's semaphore held. It is passed on so that wait_event
// can release it while blocked; otherwise no other request, a cancel included, could get in.
int32_t wait_svc_event(dev_data *dev, void *arg)
{
    wait_req *req = static_cast<wait_req *>(arg);
    if (dev == nullptr || req == nullptr) return BRIZEL_E_INVAL;
    int32_t status = wait_validate(req);
    if (status != 0) return status;
    return wait_event(dev, req, &dev->sem);
}

// The masks choose which waits to end, and count returns how many were ended.
int32_t wait_svc_cancel(dev_data *dev, void *arg)
{
    wait_req *req = static_cast<wait_req *>(arg);
    if (dev == nullptr || req == nullptr) return BRIZEL_E_INVAL;
    const wait_events events = {req->main_mask, req->board_mask, req->spare_mask_1,
                                req->spare_mask_2};
    req->count = (uint32_t)wait_wake(dev, BRIZEL_WAIT_CANCELLED, events);
    return 0;
}

int32_t wait_svc_status(dev_data *dev, void *arg)
{
    wait_req *req = static_cast<wait_req *>(arg);
    if (dev == nullptr || req == nullptr) return BRIZEL_E_INVAL;
    uint32_t count = 0;
    dev_reg_lock(dev);
    // The nodes live in other threads' frames; holding the lock keeps them there, since a waiter
    // needs it before it can return. A wait matching in several masks counts once.
    for (const wait_node *node = dev->wait_list; node != nullptr; node = node->next) {
        const wait_req *r = node->req;
        if ((r->main_mask & req->main_mask) || (r->board_mask & req->board_mask) ||
            (r->spare_mask_1 & req->spare_mask_1) || (r->spare_mask_2 & req->spare_mask_2))
            count++;
    }
    dev_reg_unlock(dev);
    req->count = count;
    return 0;
}

/* Register lock held. True when the node was still pending. */
static bool wait_unlink(dev_data *dev, const wait_node *target)
{
    // Walking the links rather than the nodes lets the head be removed like any other node.
    for (wait_node **link = &dev->wait_list; *link != nullptr; link = &(*link)->next) {
        if (*link == target) {
            *link = target->next;
            return true;
        }
    }
    return false;
}

int32_t wait_event(dev_data *dev, wait_req *req, os_sem_t *sem)
{
    if (dev == nullptr || req == nullptr) return BRIZEL_E_INVAL;
    int64_t ticks = req->timeout_ms != 0 ? os_time_ms_to_ticks((int32_t)req->timeout_ms) : 0;

    wait_node node;
    node.req = req;
    node.next = nullptr;
    os_time_stamp(&node.start);
    os_event_create(&node.event);

    /* A board off the bus raises nothing again: the wait could only end by
     * a cancel. Tested where the node is linked, so that no wait joins the
     * list after the pass that ended the pending ones. */
    dev_reg_lock(dev);
    const bool gone = dev_gone(dev);
    if (!gone) {
        node.next = dev->wait_list;
        dev->wait_list = &node;
    }
    dev_reg_unlock(dev);
    if (gone) {
        os_event_destroy(&node.event);
        return BRIZEL_E_NODEV;
    }

    os_sem_unlock(sem);
    os_event_wait(&node.event, ticks);
    (void)os_sem_lock(sem);

    /* Whoever holds the register lock first decides how the wait ended. */
    dev_reg_lock(dev);
    if (wait_unlink(dev, &node)) {
        req->flags = BRIZEL_WAIT_TIMEOUT;
        req->main_mask = 0;
        req->board_mask = 0;
        req->spare_mask_1 = 0;
        req->spare_mask_2 = 0;
    }
    dev_reg_unlock(dev);

    /* Off the list, so no waker can still signal it. */
    os_event_destroy(&node.event);

    int64_t end;
    os_time_stamp(&end);
    if (req->timeout_ms != 0) req->timeout_ms = (uint32_t)os_time_delta_ms(&node.start, &end);
    return 0;
}

// The caller holds the register lock. A wait is answered from one mask only, the first that
// matches: main 0x3 and board 0x4 against events main 0x2 and board 0x4 gives main 0x2 and board
// 0.
int32_t wait_wake_locked(dev_data *dev, uint32_t status, wait_events events)
{
    if (dev == nullptr) return 0;
    int32_t count = 0;
    wait_node **link = &dev->wait_list;
    while (*link != nullptr) {
        wait_node *node = *link;
        wait_node *next = node->next;
        wait_req *r = node->req;
        uint32_t hit[4] = {r->main_mask & events.main, r->board_mask & events.board,
                           r->spare_mask_1 & events.spare_1, r->spare_mask_2 & events.spare_2};
        int taken = -1;
        for (int i = 0; i < 4 && taken < 0; i++)
            if (hit[i] != 0) taken = i;
        if (taken < 0) {
            // Only a node that stays moves the link on; after a removal the same link already
            // leads to the next node.
            link = &node->next;
            continue;
        }
        r->flags = status;
        r->main_mask = taken == 0 ? hit[0] : 0;
        r->board_mask = taken == 1 ? hit[1] : 0;
        r->spare_mask_1 = taken == 2 ? hit[2] : 0;
        r->spare_mask_2 = taken == 3 ? hit[3] : 0;
        *link = next;
        /* The waiter may destroy the node once the lock is released. */
        os_event_resume(&node->event);
        count++;
    }
    return count;
}

int32_t wait_wake(dev_data *dev, uint32_t status, wait_events events)
{
    if (dev == nullptr) return 0;
    dev_reg_lock(dev);
    int32_t count = wait_wake_locked(dev, status, events);
    dev_reg_unlock(dev);
    return count;
}

int32_t wait_cancel_all(dev_data *dev)
{
    // wait_validate refuses a wait with no mask bits, so all-ones masks match each wait it let
    // through.
    const wait_events every = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    return wait_wake(dev, BRIZEL_WAIT_CANCELLED, every);
}
