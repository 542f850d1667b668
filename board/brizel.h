/* The BRIZEL board: names, supported identities, BAR usage, register map,
 * attach, reset, interrupt routine and IOCTL services. */
#ifndef BRIZEL_BOARD_H
#define BRIZEL_BOARD_H

#include "driver/dev_data.h"
#include "os/os_bar.h"
#include "os/os_irq.h"

#define BRIZEL_DEVICE_NAME "brizel"
#define BRIZEL_MODEL_NAME "BRIZEL"

typedef struct dev_id {
    const char *name;
    uint16_t vendor;
    uint16_t device;
    int32_t sub_vendor; /* -1 any */
    int32_t sub_device; /* -1 any */
    int32_t type;
} dev_id;

/* The last row has a null name, which marks the end because this declaration gives no length. */
extern const dev_id dev_id_list[];
extern const bar_usage bar_usage_table[BAR_COUNT];

/* When a mapped BAR is too small, this returns before setting register pointers or calling
   irq_attach. */
int32_t board_attach(dev_data *dev);
irq_release board_detach(dev_data *dev);
int32_t board_initialize(dev_data *dev);
/* Each call handles one cause, channel events first: enable 0x5 with status 0x6 acknowledges and
   wakes only for 0x4. */
void board_isr(dev_data *dev);

int32_t board_svc_query(dev_data *dev, void *arg);
int32_t board_svc_initialize(dev_data *dev, void *arg);
int32_t board_svc_time_count(dev_data *dev, void *arg);
int32_t board_svc_reg_14(dev_data *dev, void *arg);
int32_t board_svc_event_status(dev_data *dev, void *arg);
/* Setting 1 ms stores count 3332, or 999,900 ns, which reads back as 1; the 2000 limit keeps the
   nanosecond product within int32. */
int32_t board_svc_time_ms(dev_data *dev, void *arg);
int32_t board_svc_time_us(dev_data *dev, void *arg);
int32_t board_svc_event_enable(dev_data *dev, void *arg);
int32_t board_svc_control_bit7(dev_data *dev, void *arg);
int32_t board_svc_reg_04(dev_data *dev, void *arg);
int32_t board_svc_reg_0c(dev_data *dev, void *arg);
int32_t board_svc_reg_1c(dev_data *dev, void *arg);

#endif
