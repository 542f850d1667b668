/* The dispatcher every board request goes through, inline: the export calls
 * it directly, _common_ioctl is the same code out of line. */
#ifndef BRIZEL_IOCTL_DISPATCH_H
#define BRIZEL_IOCTL_DISPATCH_H

#include <string.h>

#include "board/brizel.h"
#include "driver/ioctl.h"
#include "driver/ioctl_list.h"
#include "driver/reg_read.h"
#include "os/os_sem.h"

#define IOCTL_COPY_BUFFER 512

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

/* Inlined wherever it is called, so that a known code folds its checks. */
[[gnu::always_inline]] static inline int32_t ioctl_dispatch_code(dev_data *dev, uint32_t code,
                                                                void *arg)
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
    // The register read inline, as the most frequent request.
    if (entry->service == zmr_reg_read)
        st = reg_read_inline(dev, buffer);
    else
        st = entry->service(dev, size ? buffer : arg);
    if (st == 0 && (code & BRIZEL_IOCTL_OUT))
        block_copy(static_cast<unsigned char *>(arg), buffer, size);
    os_sem_unlock(&dev->sem);
    return st;
}

/* The register read's code taken apart where it is known: its checks
 * against the list and its service resolve when compiled. */
[[gnu::always_inline]] static inline int32_t ioctl_dispatch(dev_data *dev, uint32_t code, void *arg)
{
    if (code == BRIZEL_IOCTL_REG_READ)
        return ioctl_dispatch_code(dev, BRIZEL_IOCTL_REG_READ, arg);
    return ioctl_dispatch_code(dev, code, arg);
}

#endif
