/* Register access by register definition: decoding, validation with its
 * reports, and the three register services behind the register IOCTLs. */
#include "driver/reg.h"

#include <stdint.h>

#include "os/os_bar.h"
#include "os/os_log.h"
#include "os/os_reg.h"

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

static void _reg_decode(dev_data *dev, uint32_t reg_def, reg_info *info)
{
    info->reg_def = reg_def;
    info->space = BRIZEL_REG_DEF_SPACE(reg_def);
    info->size = BRIZEL_REG_DEF_SIZE(reg_def);
    info->offset = (uint16_t)BRIZEL_REG_DEF_OFFSET(reg_def);
    info->region =
        info->space == BRIZEL_SPACE_PCI_CFG ? &pci_cfg_region : &dev->bar[info->space];
    info->address = (uintptr_t)info->region->user_addr + info->offset;
    info->dev = dev;
}

/* The checks in their order; the first that fails is reported. */
static int32_t _reg_validate(const reg_info *info)
{
    const unsigned long def = (unsigned long)info->reg_def;
    const bar_data *region = info->region;
    if ((info->reg_def & 0xFFC00000u) != 0) {
        os_printf("%d. _reg_validate: invalid register definition bits are set: 0x%lX\n", __LINE__,
                  def);
        return BRIZEL_E_INVAL;
    }
    /* Space, size code and offset fill bits 0 to 20: re-encoding them gives
     * bits 0 to 21 back exactly when bit 21 is clear. */
    if ((info->reg_def & 0x200000u) != 0) {
        os_printf("%d. _reg_validate: default encoding bits are invalid: 0x%lX\n", __LINE__, def);
        return BRIZEL_E_INVAL;
    }
    /* A BAR without a mapping (unused memory BAR, I/O BAR) holds no register
     * past offset 0; configuration space is reached by offset alone. */
    bool unmapped = info->space != BRIZEL_SPACE_PCI_CFG && info->offset != 0 && !region->user_addr;
    if (region->size == 0 || unmapped) {
        os_printf("%d. _reg_validate: Region not accessible: 0x%lX\n", __LINE__, def);
        return BRIZEL_E_INVAL;
    }
    if ((uint32_t)info->offset + info->size - 1u >= region->size) {
        os_printf("%d. _reg_validate: register definition extends beyond end of region: 0x%lX\n",
                  __LINE__, def);
        return BRIZEL_E_INVAL;
    }
    if ((info->size == 2 && (info->offset & 1u)) || (info->size == 4 && (info->offset & 3u))) {
        os_printf("%d. _reg_validate: register definition size and alignment are invalid: 0x%lX\n",
                  __LINE__, def);
        return BRIZEL_E_INVAL;
    }
    return 0;
}

/* Decodes and validates a definition of spaces 0 to 6; the definition 0 gets
 * a null address, so that it reads as the fallback pattern. */
static int32_t _reg_prepare(dev_data *dev, uint32_t reg_def, reg_info *info)
{
    _reg_decode(dev, reg_def, info);
    int32_t status = _reg_validate(info);
    if (reg_def == 0) info->address = 0;
    return status;
}

static volatile void *_reg_addr(const reg_info *info)
{
    return (volatile void *)info->address;
}

static int32_t _reg_read_bar(dev_data *dev, reg_req *req)
{
    reg_info info;
    int32_t status = _reg_prepare(dev, req->reg_def, &info);
    if (status != 0) return status;
    if (info.region->io_space) return BRIZEL_E_INVAL;
    switch (info.size) {
    case 1: req->value = os_reg_mem_read_8(dev, _reg_addr(&info)); break;
    case 2: req->value = os_reg_mem_read_16(dev, _reg_addr(&info)); break;
    case 4: req->value = os_reg_mem_read_32(dev, _reg_addr(&info)); break;
    default: req->value = 0xDEADBEEFu; return BRIZEL_E_INVAL;
    }
    return 0;
}

/* Three bytes of configuration space from one or two aligned dwords, each
 * dword under its own hold of the register lock. */
static int32_t _reg_cfg_read_3(dev_data *dev, uint16_t offset, uint32_t *value)
{
    const uint32_t r = offset & 3u;
    if (r == 0 && offset <= 252) {
        *value = os_reg_pci_read_32(dev, offset) & 0xFFFFFFu;
    } else if (r == 1 && offset <= 252) {
        *value = os_reg_pci_read_32(dev, (uint16_t)(offset - 1)) >> 8;
    } else if (r == 2 && offset <= 248) {
        uint32_t low = os_reg_pci_read_32(dev, (uint16_t)(offset - 2)) >> 16;
        uint32_t high = os_reg_pci_read_32(dev, (uint16_t)(offset + 2)) & 0xFFu;
        *value = low | (high << 16);
    } else if (r == 3 && offset <= 248) {
        uint32_t low = os_reg_pci_read_32(dev, (uint16_t)(offset - 3)) >> 24;
        uint32_t high = os_reg_pci_read_32(dev, (uint16_t)(offset + 1)) & 0xFFFFu;
        *value = low | (high << 8);
    } else {
        *value = 0;
        return BRIZEL_E_INVAL;
    }
    return 0;
}

static int32_t _reg_read_cfg(dev_data *dev, reg_req *req)
{
    reg_info info;
    int32_t status = _reg_prepare(dev, req->reg_def, &info);
    if (status != 0) return status;
    switch (info.size) {
    case 1: req->value = os_reg_pci_read_8(dev, info.offset); break;
    case 2: req->value = os_reg_pci_read_16(dev, info.offset); break;
    case 4: req->value = os_reg_pci_read_32(dev, info.offset); break;
    default: return _reg_cfg_read_3(dev, info.offset, &req->value);
    }
    return 0;
}

int32_t zmr_reg_read(dev_data *dev, void *arg)
{
    reg_req *req = (reg_req *)arg;
    if (!dev || !req) return BRIZEL_E_FAULT;
    const uint32_t space = BRIZEL_REG_DEF_SPACE(req->reg_def);
    if (space == BRIZEL_SPACE_ALT) return BRIZEL_E_INVAL;
    if (space == BRIZEL_SPACE_PCI_CFG) return _reg_read_cfg(dev, req);
    return _reg_read_bar(dev, req);
}

/* Shared front of write and modify: a validated, writable memory BAR
 * register of width 1, 2 or 4, or a refusal. */
static int32_t _reg_prepare_store(dev_data *dev, uint32_t reg_def, reg_info *info)
{
    if (BRIZEL_REG_DEF_SPACE(reg_def) == BRIZEL_SPACE_ALT) return BRIZEL_E_INVAL;
    int32_t status = _reg_prepare(dev, reg_def, info);
    if (status != 0) return status;
    /* Configuration space is not writable, so it ends here too. */
    if (!info->region->writable) return BRIZEL_E_INVAL;
    if (info->region->io_space) return BRIZEL_E_INVAL;
    if (info->size == 3) return BRIZEL_E_INVAL;
    return 0;
}

enum reg_store { REG_STORE_WRITE, REG_STORE_MODIFY };

/* The value at the register's width: written, or merged under the mask into
 * what the register holds. The previous value is not part of the result. */
static int32_t _reg_store(dev_data *dev, const reg_req *req, enum reg_store store)
{
    if (!dev || !req) return BRIZEL_E_FAULT;
    reg_info info;
    int32_t status = _reg_prepare_store(dev, req->reg_def, &info);
    if (status != 0) return status;
    volatile void *addr = _reg_addr(&info);
    const bool modify = store == REG_STORE_MODIFY;
    switch (info.size) {
    case 1:
        if (modify) os_reg_mem_modify_8(dev, addr, (uint8_t)req->value, (uint8_t)req->mask);
        else os_reg_mem_write_8(dev, addr, (uint8_t)req->value);
        break;
    case 2:
        if (modify) os_reg_mem_modify_16(dev, addr, (uint16_t)req->value, (uint16_t)req->mask);
        else os_reg_mem_write_16(dev, addr, (uint16_t)req->value);
        break;
    default:
        if (modify) os_reg_mem_modify_32(dev, addr, req->value, req->mask);
        else os_reg_mem_write_32(dev, addr, req->value);
        break;
    }
    return 0;
}

int32_t zmr_reg_write(dev_data *dev, void *arg)
{
    return _reg_store(dev, (const reg_req *)arg, REG_STORE_WRITE);
}

int32_t zmr_reg_modify(dev_data *dev, void *arg)
{
    return _reg_store(dev, (const reg_req *)arg, REG_STORE_MODIFY);
}

uint32_t zmr_reg_get(dev_data *dev, uint32_t reg_def)
{
    reg_req req = {reg_def, 0xDEADBEEFu, 0};
    zmr_reg_read(dev, &req);
    return req.value;
}

int32_t zmr_reg_set(dev_data *dev, uint32_t reg_def, uint32_t value)
{
    reg_req req = {reg_def, value, 0};
    return zmr_reg_write(dev, &req);
}
