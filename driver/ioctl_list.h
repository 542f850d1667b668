/* The IOCTL list, visible where requests are dispatched: with a request's
 * code known when compiled, its checks and its service's call resolve
 * there too. */
#ifndef BRIZEL_IOCTL_LIST_H
#define BRIZEL_IOCTL_LIST_H

#include "board/brizel.h"
#include "driver/ioctl.h"
#include "driver/reg.h"
#include "driver/wait.h"

#define IOCTL_END 0xFFFFFFFFu

inline constexpr ioctl_entry ioctl_list[] = {
    {BRIZEL_IOCTL_REG_READ, zmr_reg_read},
    {BRIZEL_IOCTL_REG_WRITE, zmr_reg_write},
    {BRIZEL_IOCTL_REG_MODIFY, zmr_reg_modify},
    {BRIZEL_IOCTL_QUERY, board_svc_query},
    {BRIZEL_IOCTL_INITIALIZE, board_svc_initialize},
    {BRIZEL_IOCTL_TIME_COUNT, board_svc_time_count},
    {BRIZEL_IOCTL_REG_14, board_svc_reg_14},
    {BRIZEL_IOCTL_EVENT_STATUS, board_svc_event_status},
    {BRIZEL_IOCTL_TIME_MS, board_svc_time_ms},
    {BRIZEL_IOCTL_TIME_US, board_svc_time_us},
    {BRIZEL_IOCTL_EVENT_ENABLE, board_svc_event_enable},
    {BRIZEL_IOCTL_CONTROL_BIT7, board_svc_control_bit7},
    {BRIZEL_IOCTL_REG_04, board_svc_reg_04},
    {BRIZEL_IOCTL_REG_0C, board_svc_reg_0c},
    {BRIZEL_IOCTL_REG_1C, board_svc_reg_1c},
    {BRIZEL_IOCTL_WAIT_EVENT, wait_svc_event},
    {BRIZEL_IOCTL_WAIT_CANCEL, wait_svc_cancel},
    {BRIZEL_IOCTL_WAIT_STATUS, wait_svc_status},
    {IOCTL_END, nullptr},
};

#endif
