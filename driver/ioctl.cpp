// The IOCTL list, its check, and the dispatcher out of line.
#include "driver/ioctl.h"
#include "driver/ioctl_dispatch.h"
#include "driver/ioctl_list.h"

#include "os/os_log.h"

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

int32_t _common_ioctl(dev_data *dev, uint32_t code, void *arg)
{
    return ioctl_dispatch(dev, code, arg);
}
