/* Open counting with the share rule, and the first-open and last-close routines. */
#ifndef BRIZEL_OPEN_H
#define BRIZEL_OPEN_H

#include "driver/dev_data.h"

int32_t zmr_open(dev_data *dev, int32_t share);
int32_t zmr_close(dev_data *dev);
int32_t dev_open(dev_data *dev);
int32_t dev_close(dev_data *dev);

#endif
