// The IOCTL list, its check, and the one dispatcher every board request
// goes through.
#include "driver/ioctl.h"

#include <string.h>

#include "board/brizel.h"
#include "driver/reg.h"
#include "driver/wait.h"
#include "os/os_log.h"
#include "os/os_sem.h"

// Requests are served by table: the number inside a request's code is the index of its entry.
// zmr_ioctl_init must therefore confirm the order and set ioctl_count before the first request, as
// a count of 0 refuses every code. _common_ioctl lets _ioctl_find settle the entry, fills a stack
// buffer, runs the service under the device semaphore and copies the result back. zmr_ioctl_copied
// asks the same _ioctl_find, so its byte counts follow the dispatcher's refusals of a code.
#define IOCTL_END 0xFFFFFFFFu
#define IOCTL_COPY_BUFFER 512

const ioctl_entry ioctl_list[] = {
    {BRIZEL_IOCTL_REG_READ, zmr_reg_read},
    {BRIZEL_IOCTL_REG_WRITE, zmr_reg_write},
    {BRIZEL_IOCTL_REG_MODIFY, zmr_reg_modify},
    {BRIZEL_IOCTL_QUERY, board_svc_query},
    {BRIZEL_IOCTL_INITIALIZE, board_svc_initialize},
    {BRIZEL_IOCTL_TIME_COUNT, board_svc_time_count},
    {BRIZEL_IOCTL_REG_14, board_svc_reg_14},
    {BRIZEL_IOCTL_EVENT_STATUS, board_svc_event_status},
    {BRIZEL_IOCTL_TIME_MS, board_svc_time_ms},
    {BRIZEL_IOCTL_TIME_US, board_svc_time_us},
    {BRIZEL_IOCTL_EVENT_ENABLE, board_svc_event_enable},
    {BRIZEL_IOCTL_CONTROL_BIT7, board_svc_control_bit7},
    {BRIZEL_IOCTL_REG_04, board_svc_reg_04},
    {BRIZEL_IOCTL_REG_0C, board_svc_reg_0c},
    {BRIZEL_IOCTL_REG_1C, board_svc_reg_1c},
    {BRIZEL_IOCTL_WAIT_EVENT, wait_svc_event},
    {BRIZEL_IOCTL_WAIT_CANCEL, wait_svc_cancel},
    {BRIZEL_IOCTL_WAIT_STATUS, wait_svc_status},
    {IOCTL_END, nullptr},
};

int32_t ioctl_count;

// An entry's index must equal the number in its code, since lookup indexes without searching. The
// count is stored before the entries are checked, so it holds the full length even when the check
// fails.
int32_t zmr_ioctl_check(const ioctl_entry *list, int32_t *count)
{
    *count = 0;
    int32_t n = 0;
    // Both halves of the end mark are needed: a null service under another code is counted as an
    // ordinary entry.
    while (!(list[n].code == IOCTL_END && !list[n].service))
        ++n;
    *count = n;
    for (int32_t i = 0; i < n; ++i) {
        if (!list[i].service) {
            // Code 0 without a service marks an unused number: it passes here and is refused at
            // lookup.
            if (list[i].code == 0)
                continue;
            os_printf("%s: zmr_ioctl_init: item #%d not implemented.\n", BRIZEL_DEVICE_NAME, i);
            return BRIZEL_E_IO;
        }
        if (static_cast<int32_t>(BRIZEL_IOCTL_NUMBER(list[i].code)) != i) {
            os_printf("%s: zmr_ioctl_init: IOCTL list #%d is out of order.\n", BRIZEL_DEVICE_NAME,
                      i);
            return BRIZEL_E_IO;
        }
    }
    return 0;
}

int32_t zmr_ioctl_init(void) { return zmr_ioctl_check(ioctl_list, &ioctl_count); }

/* The list's entry for a caller's code and block, or the refusal. Only the
 * size field is held against the list's code: the direction bits are the
 * caller's. */
static int32_t _ioctl_find(uint32_t code, const void *arg, const ioctl_entry **found)
{
    const uint32_t number = BRIZEL_IOCTL_NUMBER(code);
    const uint32_t size = BRIZEL_IOCTL_SIZE(code);
    if ((code & 0xFFu) != BRIZEL_IOCTL_TYPE)
        return BRIZEL_E_INVAL;
    if (number >= static_cast<uint32_t>(ioctl_count))
        return BRIZEL_E_INVAL;
    const ioctl_entry *entry = &ioctl_list[number];
    if (!entry->service)
        return BRIZEL_E_INVAL;
    // The copy length is taken from the caller's code, so it has to equal the listed size.
    if (size != BRIZEL_IOCTL_SIZE(entry->code))
        return BRIZEL_E_INVAL;
    if (size != 0 && !arg)
        return BRIZEL_E_INVAL;
    if ((code & (BRIZEL_IOCTL_IN | BRIZEL_IOCTL_OUT)) && !arg)
        return BRIZEL_E_INVAL;
    *found = entry;
    return 0;
}

uint32_t zmr_ioctl_copied(uint32_t code, const void *arg, uint32_t direction)
{
    const ioctl_entry *entry = nullptr;
    if (_ioctl_find(code, arg, &entry) != 0 || !(code & direction))
        return 0;
    return BRIZEL_IOCTL_SIZE(code);
}

int32_t _common_ioctl(dev_data *dev, uint32_t code, void *arg)
{
    // A service reads and writes only its block's size of the buffer, so
    // only that much needs its zeros.
    unsigned char buffer[IOCTL_COPY_BUFFER];
    if (!dev)
        return BRIZEL_E_NODEV;
    const ioctl_entry *entry = nullptr;
    int32_t st = _ioctl_find(code, arg, &entry);
    if (st != 0)
        return st;
    const uint32_t size = BRIZEL_IOCTL_SIZE(code);
    if (code & BRIZEL_IOCTL_IN)
        memcpy(buffer, arg, size);
    else
        memset(buffer, 0, size);
    st = os_sem_lock(&dev->sem);
    if (st != 0)
        return st;
    // wait_svc_event lets go of the semaphore while it sleeps, and its list node points into this
    // buffer, which lives until the service returns. A request of size 0 gets the caller's pointer
    // itself, null included.
    st = entry->service(dev, size != 0 ? buffer : arg);
    // After a failure the caller's block keeps its old contents.
    if (st == 0 && (code & BRIZEL_IOCTL_OUT))
        memcpy(arg, buffer, size);
    os_sem_unlock(&dev->sem);
    return st;
}
