// The IOCTL list and the one dispatcher every board request goes through.
#include "driver/ioctl.h"

#include <string.h>

#include "board/brizel.h"
#include "driver/reg.h"
#include "driver/wait.h"
#include "os/os_log.h"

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

int32_t zmr_ioctl_check(const ioctl_entry *list, int32_t *count)
{
    *count = 0;
    int32_t n = 0;
    while (!(list[n].code == IOCTL_END && !list[n].service))
        ++n;
    *count = n;
    for (int32_t i = 0; i < n; ++i) {
        if (!list[i].service) {
            if (list[i].code == 0)
                continue;
            os_printf("%s: zmr_ioctl_init: item #%d not implemented.\n", BRIZEL_DEVICE_NAME, i);
            return -5;
        }
        if (static_cast<int32_t>(BRIZEL_IOCTL_NUMBER(list[i].code)) != i) {
            os_printf("%s: zmr_ioctl_init: IOCTL list #%d is out of order.\n", BRIZEL_DEVICE_NAME,
                      i);
            return -5;
        }
    }
    return 0;
}

int32_t zmr_ioctl_init(void) { return zmr_ioctl_check(ioctl_list, &ioctl_count); }

/* Blocks are a few 32-bit fields, each just stored on its own by the side
 * that filled it: they are moved field by field, since a wider load across
 * two such stores waits for both, and the string instructions' start-up
 * costs more than such a block. */
static inline void word_copy(unsigned char *to, const unsigned char *from, uint32_t at)
{
    uint32_t word;
    memcpy(&word, from + at, 4);
    memcpy(to + at, &word, 4);
}

static inline void block_copy(unsigned char *to, const unsigned char *from, uint32_t size)
{
    switch (size) {
    case 16: word_copy(to, from, 12); [[fallthrough]];
    case 12: word_copy(to, from, 8); [[fallthrough]];
    case 8: word_copy(to, from, 4); [[fallthrough]];
    case 4: word_copy(to, from, 0); break;
    default: memcpy(to, from, size); break;
    }
}

static inline void block_zero(unsigned char *to, uint32_t size)
{
    const uint64_t zero = 0;
    if (size >= 8 && size <= 16) {
        memcpy(to, &zero, 8);
        memcpy(to + size - 8, &zero, 8);
    } else {
        memset(to, 0, size);
    }
}

int32_t _common_ioctl(dev_data *dev, uint32_t code, void *arg)
{
    // A service reads and writes only its block's size: only that much of
    // the buffer needs its zeros, filled below once the size is known.
    unsigned char buffer[IOCTL_COPY_BUFFER];
    if (!dev)
        return -19;
    uint32_t number = BRIZEL_IOCTL_NUMBER(code);
    uint32_t size = BRIZEL_IOCTL_SIZE(code);
    if ((code & 0xFFu) != BRIZEL_IOCTL_TYPE)
        return -22;
    if (number >= static_cast<uint32_t>(ioctl_count))
        return -22;
    const ioctl_entry *entry = &ioctl_list[number];
    if (!entry->service)
        return -22;
    if (size != BRIZEL_IOCTL_SIZE(entry->code))
        return -22;
    if (size != 0 && !arg)
        return -22;
    if ((code & (BRIZEL_IOCTL_IN | BRIZEL_IOCTL_OUT)) && !arg)
        return -22;
    if (code & BRIZEL_IOCTL_IN)
        block_copy(buffer, static_cast<const unsigned char *>(arg), size);
    else
        block_zero(buffer, size);
    int32_t st = os_sem_lock(&dev->sem);
    if (st != 0)
        return st;
    st = entry->service(dev, size ? buffer : arg);
    if (st == 0 && (code & BRIZEL_IOCTL_OUT))
        block_copy(static_cast<unsigned char *>(arg), buffer, size);
    os_sem_unlock(&dev->sem);
    return st;
}
