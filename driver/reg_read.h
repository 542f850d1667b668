/* The register definition's decoding and checks and the register read,
 * inline: every register IOCTL runs them, and the dispatcher reads a
 * register without a call through its table. Reports and configuration
 * space stay out of line (driver/reg.cpp). */
#ifndef BRIZEL_REG_READ_H
#define BRIZEL_REG_READ_H

#include <stdint.h>

#include "driver/dev_data.h"
#include "os/os_bar.h"
#include "os/os_reg.h"

enum {
    REG_SPACE_CFG = 6,
    REG_SPACE_ALT = 7,
    REG_EINVAL = -22,
    REG_EFAULT = -14
};

/* Per-call working record, built from a reg_def before any check. */
typedef struct reg_info {
    uint32_t reg_def;
    uint32_t space;
    uint32_t size;
    uint16_t offset;
    /* A byte address kept as an integer: with a null user_addr it is the bare
     * offset, which must never be formed as a pointer from null. */
    uintptr_t address;
    const bar_data *region;
    dev_data *dev;
} reg_info;

static inline void _reg_decode(dev_data *dev, uint32_t reg_def, reg_info *info)
{
    info->reg_def = reg_def;
    info->space = reg_def & 0x7u;
    info->size = ((reg_def >> 3) & 0x3u) + 1u;
    info->offset = (uint16_t)((reg_def >> 5) & 0xFFFFu);
    info->region = info->space == REG_SPACE_CFG ? &pci_cfg_region : &dev->bar[info->space];
    info->address = (uintptr_t)info->region->user_addr + info->offset;
    info->dev = dev;
}

/* The checks in their order; the first that fails is reported. */
enum {
    REG_VALID,
    REG_BAD_BITS,
    REG_BAD_ENCODING,
    REG_NOT_ACCESSIBLE,
    REG_BEYOND_END,
    REG_MISALIGNED
};

static inline int _reg_check(const reg_info *info)
{
    const bar_data *region = info->region;
    if ((info->reg_def & 0xFFC00000u) != 0)
        return REG_BAD_BITS;
    /* Space, size code and offset fill bits 0 to 20: re-encoding them gives
     * bits 0 to 21 back exactly when bit 21 is clear. */
    if ((info->reg_def & 0x200000u) != 0)
        return REG_BAD_ENCODING;
    /* A BAR without a mapping (unused memory BAR, I/O BAR) holds no register
     * past offset 0; configuration space is reached by offset alone. */
    bool unmapped = info->space != REG_SPACE_CFG && info->offset != 0 && !region->user_addr;
    if (region->size == 0 || unmapped)
        return REG_NOT_ACCESSIBLE;
    if ((uint32_t)info->offset + info->size - 1u >= region->size)
        return REG_BEYOND_END;
    if ((info->size == 2 && (info->offset & 1u)) || (info->size == 4 && (info->offset & 3u)))
        return REG_MISALIGNED;
    return REG_VALID;
}

/* Logs the failed check's message; the status for it. */
int32_t _reg_report(int check, uint32_t reg_def);
/* A read of configuration space (space 6). */
int32_t _reg_read_cfg(dev_data *dev, reg_req *req);

static inline int32_t _reg_validate(const reg_info *info)
{
    int check = _reg_check(info);
    return check == REG_VALID ? 0 : _reg_report(check, info->reg_def);
}

/* Decodes and validates a definition of spaces 0 to 6; the definition 0 gets
 * a null address, so that it reads as the fallback pattern. */
static inline int32_t _reg_prepare(dev_data *dev, uint32_t reg_def, reg_info *info)
{
    _reg_decode(dev, reg_def, info);
    int32_t status = _reg_validate(info);
    if (reg_def == 0) info->address = 0;
    return status;
}

static inline volatile void *_reg_addr(const reg_info *info)
{
    return (volatile void *)info->address;
}

[[gnu::always_inline]] static inline int32_t _reg_read_bar(dev_data *dev, reg_req *req)
{
    reg_info info;
    int32_t status = _reg_prepare(dev, req->reg_def, &info);
    if (status != 0) return status;
    if (info.region->io_space) return REG_EINVAL;
    switch (info.size) {
    case 1: req->value = os_reg_mem_read_8(dev, _reg_addr(&info)); break;
    case 2: req->value = os_reg_mem_read_16(dev, _reg_addr(&info)); break;
    case 4: req->value = os_reg_mem_read_32(dev, _reg_addr(&info)); break;
    default: req->value = 0xDEADBEEFu; return REG_EINVAL;
    }
    return 0;
}

[[gnu::always_inline]] static inline int32_t reg_read_inline(dev_data *dev, void *arg)
{
    reg_req *req = (reg_req *)arg;
    if (!dev || !req) return REG_EFAULT;
    const uint32_t space = req->reg_def & 0x7u;
    if (space == REG_SPACE_ALT) return REG_EINVAL;
    if (space == REG_SPACE_CFG) return _reg_read_cfg(dev, req);
    return _reg_read_bar(dev, req);
}

#endif
