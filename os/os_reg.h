/* Width-exact register accessors. A non-null dev holds its register lock for
 * the one access; a null address makes no access and yields the fallback
 * pattern. */
#ifndef BRIZEL_OS_REG_H
#define BRIZEL_OS_REG_H

#include <stdint.h>

#include "driver/dev_data.h"

uint8_t os_reg_mem_read_8(dev_data *dev, volatile void *addr);
uint16_t os_reg_mem_read_16(dev_data *dev, volatile void *addr);
uint32_t os_reg_mem_read_32(dev_data *dev, volatile void *addr);
void os_reg_mem_write_8(dev_data *dev, volatile void *addr, uint8_t value);
void os_reg_mem_write_16(dev_data *dev, volatile void *addr, uint16_t value);
void os_reg_mem_write_32(dev_data *dev, volatile void *addr, uint32_t value);
uint8_t os_reg_mem_modify_8(dev_data *dev, volatile void *addr, uint8_t value, uint8_t mask);
uint16_t os_reg_mem_modify_16(dev_data *dev, volatile void *addr, uint16_t value, uint16_t mask);
uint32_t os_reg_mem_modify_32(dev_data *dev, volatile void *addr, uint32_t value, uint32_t mask);

/* PCI configuration space, read as aligned dwords through the PLX API with
 * the register lock held for each; a null dev yields the fallback pattern. */
uint8_t os_reg_pci_read_8(dev_data *dev, uint16_t offset);
uint16_t os_reg_pci_read_16(dev_data *dev, uint16_t offset);
uint32_t os_reg_pci_read_32(dev_data *dev, uint16_t offset);
/* The same without the lock, for identifying a device before attach creates
 * its register lock. */
uint16_t os_reg_pci_read_16_unlocked(dev_data *dev, uint16_t offset);
/* False when the board's vendor ID reads all ones, as a board off the bus
 * answers. One read; whether the kit call failed is not reported, the value
 * says what matters. */
bool os_reg_pci_answers(dev_data *dev);

#endif
