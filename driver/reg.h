/* Register access by register definition, behind the register IOCTLs. */
#ifndef BRIZEL_REG_H
#define BRIZEL_REG_H

#include "driver/dev_data.h"

int32_t zmr_reg_read(dev_data *dev, void *arg);
int32_t zmr_reg_write(dev_data *dev, void *arg);
int32_t zmr_reg_modify(dev_data *dev, void *arg);
/* The value read, or 0xDEADBEEF when the read was refused. */
uint32_t zmr_reg_get(dev_data *dev, uint32_t reg_def);
int32_t zmr_reg_set(dev_data *dev, uint32_t reg_def, uint32_t value);

#endif
