/* The board's IOCTL services: a query, a reset and one get-or-set service per
 * board setting. Each block is one little-endian int32; -1 asks for the
 * current setting. */
#include <string.h>

#include "board/brizel.h"
#include "driver/reg.h"
#include "os/os_irq.h"
#include "os/os_reg.h"

enum {
    FIELD_24 = 0xFFFFFF,
    TIME_MS_MAX = 2000,
    TIME_US_MAX = 2000000,
    ENABLE_MAX = 0x1FFFFFF,
    CONTROL_BITS_6_7 = BRIZEL_CONTROL_EVENT_ENABLE | BRIZEL_CONTROL_MODE,
    CONTROL_BELOW_7 = 0x7F
};

static int32_t arg_get(const void *arg)
{
    int32_t v;
    memcpy(&v, arg, sizeof v);
    return v;
}

static void arg_put(void *arg, int32_t v) { memcpy(arg, &v, sizeof v); }

/* Bit 3 of the control register is write-1-to-clear: a modify that wrote it
 * back as read would acknowledge a pending control event that the interrupt
 * routine has not seen. Only the routine acknowledges it, so every other
 * modify writes it as 0. */
static uint8_t control_modify_8(dev_data *dev, uint8_t value, uint8_t mask)
{
    return os_reg_mem_modify_8(dev, dev->reg_control,
                               static_cast<uint8_t>(value & ~BRIZEL_CONTROL_EVENT_FLAG),
                               static_cast<uint8_t>(mask | BRIZEL_CONTROL_EVENT_FLAG));
}

static uint32_t control_modify_32(dev_data *dev, uint32_t value, uint32_t mask)
{
    volatile uint32_t *control = reinterpret_cast<volatile uint32_t *>(dev->reg_control);
    return os_reg_mem_modify_32(dev, control, value & ~uint32_t{BRIZEL_CONTROL_EVENT_FLAG},
                                mask | BRIZEL_CONTROL_EVENT_FLAG);
}

/* Bits 0..high of a 32-bit register, with -1 reading and 0..max setting; a
 * setting returns the field as the board shows it afterwards. */
static int32_t range_field(dev_data *dev, int32_t *value, int32_t max, volatile uint32_t *reg,
                           uint32_t high)
{
    uint32_t mask = static_cast<uint32_t>(2u << high) - 1u;
    if (*value != BRIZEL_GET) {
        if (*value < 0 || *value > max) return BRIZEL_E_INVAL;
        os_reg_mem_modify_32(dev, reg, static_cast<uint32_t>(*value), mask);
    }
    *value = static_cast<int32_t>(os_reg_mem_read_32(dev, reg) & mask);
    return 0;
}

static int32_t range_service(dev_data *dev, void *arg, int32_t max, volatile uint32_t *reg,
                             uint32_t high)
{
    int32_t v = arg_get(arg);
    int32_t r = range_field(dev, &v, max, reg, high);
    if (r == 0) arg_put(arg, v);
    return r;
}

/* Channel and control events stay off while the count changes; the local
 * interrupt is held off so the routine never sees them half restored. */
static int32_t time_count_set(dev_data *dev, uint32_t count)
{
    int32_t d = irq_local_disable(dev);
    uint8_t c = control_modify_8(dev, 0, CONTROL_BELOW_7);
    uint32_t e = os_reg_mem_modify_32(dev, dev->reg_event_enable, 0, FIELD_24);
    os_reg_mem_modify_32(dev, dev->reg_time_count, count, FIELD_24);
    control_modify_8(dev, c, CONTROL_BITS_6_7);
    os_reg_mem_modify_32(dev, dev->reg_event_enable, e, FIELD_24);
    if (d == 0) irq_local_enable(dev);
    return 0;
}

static int32_t time_count_get(dev_data *dev, uint32_t *count)
{
    int32_t v = BRIZEL_GET;
    int32_t r = range_field(dev, &v, FIELD_24, dev->reg_time_count, 23);
    *count = static_cast<uint32_t>(v);
    return r;
}

/* The count N stands for 300 ns x (N + 1). */
static uint32_t count_from_ns(int32_t ns)
{
    int32_t n = ((ns / 3) / 50 - 2) / 2;
    return n < 0 ? 0u : static_cast<uint32_t>(n);
}

/* 64-bit, so that every 24-bit count converts; rounded to nearest, halves up. */
static int32_t count_to_unit(uint32_t count, int64_t unit_ns)
{
    int64_t ns = 300 * (static_cast<int64_t>(count) + 1);
    return static_cast<int32_t>((ns + unit_ns / 2) / unit_ns);
}

/* The caller's value stays as given: a setting is not read back. */
static int32_t time_unit_service(dev_data *dev, void *arg, int32_t max, int32_t unit_ns)
{
    int32_t v = arg_get(arg);
    if (v == BRIZEL_GET) {
        uint32_t count;
        int32_t r = time_count_get(dev, &count);
        if (r != 0) return r;
        arg_put(arg, count_to_unit(count, unit_ns));
        return 0;
    }
    if (v < 0 || v > max) return BRIZEL_E_INVAL;
    return time_count_set(dev, count_from_ns(v * unit_ns));
}

int32_t board_svc_query(dev_data *dev, void *arg)
{
    int32_t item = arg_get(arg);
    int32_t answer = -1;
    if (item == BRIZEL_QUERY_ITEMS) answer = 2;
    else if (item == BRIZEL_QUERY_BOARD_TYPE) answer = dev->type;
    arg_put(arg, answer);
    return 0;
}

int32_t board_svc_initialize(dev_data *dev, void *)
{
    board_initialize(dev);
    return 0;
}

int32_t board_svc_time_count(dev_data *dev, void *arg)
{
    int32_t v = arg_get(arg);
    if (v == BRIZEL_GET) return range_service(dev, arg, FIELD_24, dev->reg_time_count, 23);
    if ((static_cast<uint32_t>(v) & ~static_cast<uint32_t>(FIELD_24)) != 0) return BRIZEL_E_INVAL;
    return time_count_set(dev, static_cast<uint32_t>(v));
}

int32_t board_svc_reg_14(dev_data *dev, void *arg)
{
    return range_service(dev, arg, FIELD_24, dev->reg_14, 23);
}

/* Written 1s acknowledge their events; the answer is what remains set. */
int32_t board_svc_event_status(dev_data *dev, void *arg)
{
    return range_service(dev, arg, FIELD_24, dev->reg_event_status, 23);
}

int32_t board_svc_time_ms(dev_data *dev, void *arg)
{
    return time_unit_service(dev, arg, TIME_MS_MAX, 1000000);
}

int32_t board_svc_time_us(dev_data *dev, void *arg)
{
    return time_unit_service(dev, arg, TIME_US_MAX, 1000);
}

/* Bits 0..23 are the channel enables, bit 24 the control event's enable
 * (control bit 6); setting them clears the mode bit. */
static int32_t event_enable_apply(dev_data *dev, int32_t *value)
{
    volatile uint32_t *control = reinterpret_cast<volatile uint32_t *>(dev->reg_control);
    if (*value == BRIZEL_GET) {
        uint32_t e = os_reg_mem_read_32(dev, dev->reg_event_enable) & FIELD_24;
        uint32_t c = os_reg_mem_read_32(dev, control);
        if ((c & BRIZEL_CONTROL_EVENT_ENABLE) != 0) e |= BRIZEL_WAIT_BOARD_CONTROL;
        *value = static_cast<int32_t>(e);
        return 0;
    }
    if (*value < 0 || *value > ENABLE_MAX) return BRIZEL_E_INVAL;
    uint32_t v = static_cast<uint32_t>(*value);
    os_reg_mem_modify_32(dev, dev->reg_event_enable, v & FIELD_24, FIELD_24);
    uint32_t c = (v & BRIZEL_WAIT_BOARD_CONTROL) != 0 ? BRIZEL_CONTROL_EVENT_ENABLE : 0u;
    control_modify_32(dev, c, CONTROL_BITS_6_7);
    return 0;
}

/* The two registers change with the local interrupt held off, so the routine
 * sees either the old or the new enables. */
int32_t board_svc_event_enable(dev_data *dev, void *arg)
{
    int32_t d = irq_local_disable(dev);
    int32_t v = arg_get(arg);
    int32_t r = event_enable_apply(dev, &v);
    if (r == 0) arg_put(arg, v);
    if (d == 0) d = irq_local_enable(dev);
    return r != 0 ? r : d;
}

/* A setting also sets bit 6, so the control event is enabled afterwards. */
int32_t board_svc_control_bit7(dev_data *dev, void *arg)
{
    int32_t v = arg_get(arg);
    if (v == BRIZEL_GET) {
        arg_put(arg, (os_reg_mem_read_8(dev, dev->reg_control) & BRIZEL_CONTROL_MODE) != 0);
        return 0;
    }
    if (v != 0 && v != 1) return BRIZEL_E_INVAL;
    uint8_t bits = static_cast<uint8_t>((v != 0 ? BRIZEL_CONTROL_MODE : 0u) |
                                        BRIZEL_CONTROL_EVENT_ENABLE);
    control_modify_8(dev, bits, CONTROL_BITS_6_7);
    return 0;
}

int32_t board_svc_reg_04(dev_data *dev, void *arg)
{
    arg_put(arg, static_cast<int32_t>(zmr_reg_get(dev, BRIZEL_REG_04) & FIELD_24));
    return 0;
}

int32_t board_svc_reg_0c(dev_data *dev, void *arg)
{
    return range_service(dev, arg, 0xFFFF, dev->reg_0c, 15);
}

int32_t board_svc_reg_1c(dev_data *dev, void *arg)
{
    return range_service(dev, arg, 0xFF, dev->reg_1c, 7);
}
