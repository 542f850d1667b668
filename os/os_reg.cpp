/* Width-exact memory-register accessors and PCI configuration readers. Every
 * memory access is one call of the register seam, so the board sees it. */
#include "os/os_reg.h"


#include "os/os_plx_fail.h"
#include "os/os_plx.h"
#include "os/os_regio.h"

static const uint8_t fallback_8 = 0xEF;
static const uint16_t fallback_16 = 0xBEEF;
static const uint32_t fallback_32 = 0xDEADBEEF;
/* The 32-bit modify has its own pattern, distinct from the read's. */
static const uint32_t fallback_modify_32 = 0xDEAFBEEF;

/* A null dev means the caller runs without the register lock. */
static inline void reg_hold(dev_data *dev)
{
    if (dev) dev_reg_lock(dev);
}

static inline void reg_release(dev_data *dev)
{
    if (dev) dev_reg_unlock(dev);
}

uint8_t os_reg_mem_read_8(dev_data *dev, volatile void *addr)
{
    if (!addr) return fallback_8;
    reg_hold(dev);
    uint8_t value = os_io_read_8(addr);
    reg_release(dev);
    return value;
}

uint16_t os_reg_mem_read_16(dev_data *dev, volatile void *addr)
{
    if (!addr) return fallback_16;
    reg_hold(dev);
    uint16_t value = os_io_read_16(addr);
    reg_release(dev);
    return value;
}

uint32_t os_reg_mem_read_32(dev_data *dev, volatile void *addr)
{
    if (!addr) return fallback_32;
    reg_hold(dev);
    uint32_t value = os_io_read_32(addr);
    reg_release(dev);
    return value;
}

void os_reg_mem_write_8(dev_data *dev, volatile void *addr, uint8_t value)
{
    if (!addr) return;
    reg_hold(dev);
    os_io_write_8(addr, value);
    reg_release(dev);
}

void os_reg_mem_write_16(dev_data *dev, volatile void *addr, uint16_t value)
{
    if (!addr) return;
    reg_hold(dev);
    os_io_write_16(addr, value);
    reg_release(dev);
}

void os_reg_mem_write_32(dev_data *dev, volatile void *addr, uint32_t value)
{
    if (!addr) return;
    reg_hold(dev);
    os_io_write_32(addr, value);
    reg_release(dev);
}

/* One load and one store under a single hold, so no other locked access can
 * fall between them. */
uint8_t os_reg_mem_modify_8(dev_data *dev, volatile void *addr, uint8_t value, uint8_t mask)
{
    if (!addr) return fallback_8;
    reg_hold(dev);
    uint8_t previous = os_io_read_8(addr);
    os_io_write_8(addr, (uint8_t)((previous & ~mask) | (value & mask)));
    reg_release(dev);
    return previous;
}

uint16_t os_reg_mem_modify_16(dev_data *dev, volatile void *addr, uint16_t value, uint16_t mask)
{
    if (!addr) return fallback_16;
    reg_hold(dev);
    uint16_t previous = os_io_read_16(addr);
    os_io_write_16(addr, (uint16_t)((previous & ~mask) | (value & mask)));
    reg_release(dev);
    return previous;
}

uint32_t os_reg_mem_modify_32(dev_data *dev, volatile void *addr, uint32_t value, uint32_t mask)
{
    if (!addr) return fallback_modify_32;
    reg_hold(dev);
    uint32_t previous = os_io_read_32(addr);
    os_io_write_32(addr, (previous & ~mask) | (value & mask));
    reg_release(dev);
    return previous;
}

/* The PLX call alone; its failure is reported once the caller has let go of
 * the register lock. */
static uint32_t pci_call(dev_data *dev, uint16_t offset, PLX_STATUS *status)
{
    return os_plx_pci_register_read(dev, (uint16_t)(offset & 0xFFu), status);
}

/* Reported, not returned: the value the kit gave is still used. */
static void pci_report(dev_data *dev, uint16_t offset, PLX_STATUS status)
{
    (void)os_plx_outcome(dev, status, "PlxPci_PciRegisterRead", __LINE__, "..\\os_reg",
                         "PCI register read failure at offset 0x%X.", (unsigned)offset);
}

static uint32_t pci_dword(dev_data *dev, uint16_t offset)
{
    PLX_STATUS status = PLX_STATUS_OK;
    dev_reg_lock(dev);
    uint32_t value = pci_call(dev, offset, &status);
    dev_reg_unlock(dev);
    pci_report(dev, offset, status);
    return value;
}

static uint32_t pci_dword_unlocked(dev_data *dev, uint16_t offset)
{
    PLX_STATUS status = PLX_STATUS_OK;
    uint32_t value = pci_call(dev, offset, &status);
    pci_report(dev, offset, status);
    return value;
}

/* A narrow value's shift within the aligned dword that holds it. */
static unsigned lane_shift(uint16_t offset) { return 8u * (offset & 3u); }

uint8_t os_reg_pci_read_8(dev_data *dev, uint16_t offset)
{
    if (!dev) return fallback_8;
    uint32_t dword = pci_dword(dev, (uint16_t)(offset & ~3u));
    return (uint8_t)((dword >> lane_shift(offset)) & 0xFFu);
}

uint16_t os_reg_pci_read_16(dev_data *dev, uint16_t offset)
{
    if (!dev) return fallback_16;
    uint32_t dword = pci_dword(dev, (uint16_t)(offset & ~3u));
    return (uint16_t)((dword >> lane_shift(offset)) & 0xFFFFu);
}

uint32_t os_reg_pci_read_32(dev_data *dev, uint16_t offset)
{
    if (!dev) return fallback_32;
    return pci_dword(dev, offset);
}

bool os_reg_pci_answers(dev_data *dev)
{
    PLX_STATUS status = PLX_STATUS_OK;
    dev_reg_lock(dev);
    uint32_t ids = pci_call(dev, 0x00, &status);
    dev_reg_unlock(dev);
    return (ids & 0xFFFFu) != 0xFFFFu;
}

uint16_t os_reg_pci_read_16_unlocked(dev_data *dev, uint16_t offset)
{
    if (!dev) return fallback_16;
    uint32_t dword = pci_dword_unlocked(dev, (uint16_t)(offset & ~3u));
    return (uint16_t)((dword >> lane_shift(offset)) & 0xFFFFu);
}
