/* Register access by register definition: the three register services
 * behind the register IOCTLs, the checks' reports and configuration space. */
#include "driver/reg.h"

#include <stdint.h>

#include "driver/reg_read.h"
#include "os/os_bar.h"
#include "os/os_log.h"
#include "os/os_reg.h"

int32_t _reg_report(int check, uint32_t reg_def)
{
    const unsigned long def = (unsigned long)reg_def;
    switch (check) {
    case REG_BAD_BITS:
        os_printf("%d. _reg_validate: invalid register definition bits are set: 0x%lX\n", __LINE__,
                  def);
        break;
    case REG_BAD_ENCODING:
        os_printf("%d. _reg_validate: default encoding bits are invalid: 0x%lX\n", __LINE__, def);
        break;
    case REG_NOT_ACCESSIBLE:
        os_printf("%d. _reg_validate: Region not accessible: 0x%lX\n", __LINE__, def);
        break;
    case REG_BEYOND_END:
        os_printf("%d. _reg_validate: register definition extends beyond end of region: 0x%lX\n",
                  __LINE__, def);
        break;
    default:
        os_printf("%d. _reg_validate: register definition size and alignment are invalid: 0x%lX\n",
                  __LINE__, def);
        break;
    }
    return REG_EINVAL;
}

/* Three bytes of configuration space from one or two aligned dwords, each
 * dword under its own hold of the register lock. */
static int32_t _reg_cfg_read_3(dev_data *dev, uint16_t offset, uint32_t *value)
{
    const uint32_t r = offset & 3u;
    if (r == 0 && offset <= 252) {
        *value = os_reg_pci_read_32(dev, 1, offset) & 0xFFFFFFu;
    } else if (r == 1 && offset <= 252) {
        *value = os_reg_pci_read_32(dev, 1, (uint16_t)(offset - 1)) >> 8;
    } else if (r == 2 && offset <= 248) {
        uint32_t low = os_reg_pci_read_32(dev, 1, (uint16_t)(offset - 2)) >> 16;
        uint32_t high = os_reg_pci_read_32(dev, 1, (uint16_t)(offset + 2)) & 0xFFu;
        *value = low | (high << 16);
    } else if (r == 3 && offset <= 248) {
        uint32_t low = os_reg_pci_read_32(dev, 1, (uint16_t)(offset - 3)) >> 24;
        uint32_t high = os_reg_pci_read_32(dev, 1, (uint16_t)(offset + 1)) & 0xFFFFu;
        *value = low | (high << 8);
    } else {
        *value = 0;
        return REG_EINVAL;
    }
    return 0;
}

int32_t _reg_read_cfg(dev_data *dev, reg_req *req)
{
    reg_info info;
    _reg_decode(dev, req->reg_def, &info);
    int32_t status = _reg_validate(&info);
    if (status != 0) return status;
    switch (info.size) {
    case 1: req->value = os_reg_pci_read_8(dev, 1, info.offset); break;
    case 2: req->value = os_reg_pci_read_16(dev, 1, info.offset); break;
    case 4: req->value = os_reg_pci_read_32(dev, 1, info.offset); break;
    default: return _reg_cfg_read_3(dev, info.offset, &req->value);
    }
    return 0;
}

int32_t zmr_reg_read(dev_data *dev, void *arg) { return reg_read_inline(dev, arg); }

/* Shared front of write and modify: a validated, writable memory BAR
 * register of width 1, 2 or 4, or a refusal. */
static int32_t _reg_prepare_store(dev_data *dev, uint32_t reg_def, reg_info *info)
{
    if ((reg_def & 0x7u) == REG_SPACE_ALT) return REG_EINVAL;
    int32_t status = _reg_prepare(dev, reg_def, info);
    if (status != 0) return status;
    /* Configuration space is not writable, so it ends here too. */
    if (!info->region->writable) return REG_EINVAL;
    if (info->region->io_space) return REG_EINVAL;
    if (info->size == 3) return REG_EINVAL;
    return 0;
}

int32_t zmr_reg_write(dev_data *dev, void *arg)
{
    reg_req *req = (reg_req *)arg;
    if (!dev || !req) return REG_EFAULT;
    reg_info info;
    int32_t status = _reg_prepare_store(dev, req->reg_def, &info);
    if (status != 0) return status;
    switch (info.size) {
    case 1: os_reg_mem_write_8(dev, _reg_addr(&info), (uint8_t)req->value); break;
    case 2: os_reg_mem_write_16(dev, _reg_addr(&info), (uint16_t)req->value); break;
    default: os_reg_mem_write_32(dev, _reg_addr(&info), req->value); break;
    }
    return 0;
}

int32_t zmr_reg_modify(dev_data *dev, void *arg)
{
    reg_req *req = (reg_req *)arg;
    if (!dev || !req) return REG_EFAULT;
    reg_info info;
    int32_t status = _reg_prepare_store(dev, req->reg_def, &info);
    if (status != 0) return status;
    /* The previous value is not part of the service's result. */
    switch (info.size) {
    case 1:
        os_reg_mem_modify_8(dev, _reg_addr(&info), (uint8_t)req->value, (uint8_t)req->mask);
        break;
    case 2:
        os_reg_mem_modify_16(dev, _reg_addr(&info), (uint16_t)req->value, (uint16_t)req->mask);
        break;
    default: os_reg_mem_modify_32(dev, _reg_addr(&info), req->value, req->mask); break;
    }
    return 0;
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
