/* Board attach and detach, register reset and the board interrupt routine. */
#include "board/brizel.h"

#include "driver/reg.h"
#include "driver/wait.h"
#include "os/os_irq.h"
#include "os/os_log.h"
#include "os/os_reg.h"

enum {
    CONTROL_QUIET = 0x00,
    CONTROL_RESET = 0x1F,
    CONTROL_EVENT = BRIZEL_CONTROL_EVENT_ENABLE | BRIZEL_CONTROL_EVENT_FLAG,
    CONTROL_KEEP = BRIZEL_CONTROL_EVENT_ENABLE | BRIZEL_CONTROL_MODE,
    STATUS_CLEAR_ALL = BRIZEL_WAIT_BOARD_CHANNELS
};

typedef struct reset_step {
    uint32_t reg_def;
    uint32_t value;
} reset_step;

/* Enables go off before the flags are cleared, so no event slips in between. */
static const reset_step reset_steps[] = {
    {BRIZEL_REG_EVENT_ENABLE, 0},
    {BRIZEL_REG_CONTROL, CONTROL_RESET},
    {BRIZEL_REG_EVENT_STATUS, STATUS_CLEAR_ALL},
    {BRIZEL_REG_0C, 0},
    {BRIZEL_REG_14, 0},
    {BRIZEL_REG_TIME_COUNT, 0},
    {BRIZEL_REG_1C, 0},
};

static void board_quiet(dev_data *dev)
{
    if (dev->reg_control != nullptr) os_reg_mem_write_8(dev, dev->reg_control, CONTROL_QUIET);
    if (dev->reg_event_enable != nullptr) os_reg_mem_write_32(dev, dev->reg_event_enable, 0);
    if (dev->reg_event_status != nullptr)
        os_reg_mem_write_32(dev, dev->reg_event_status, STATUS_CLEAR_ALL);
}

/* A register's address in the BAR2 mapping, at its definition's offset. */
static volatile uint32_t *reg_32(uint8_t *base, uint32_t reg_def)
{
    return reinterpret_cast<volatile uint32_t *>(base + BRIZEL_REG_DEF_OFFSET(reg_def));
}

/* The least each mapped BAR must hold: the bridge's registers up to its
 * endian descriptor at 0x0C, and the board's eight registers. A smaller
 * region would put register addresses past the end of its mapping. */
typedef struct bar_need {
    int32_t bar;
    uint32_t size;
} bar_need;

static const bar_need bar_needs[] = {
    {0, 0x10},
    {2, 0x20},
};

static int32_t board_bars_fit(const dev_data *dev)
{
    for (const bar_need &need : bar_needs) {
        const bar_data *bar = &dev->bar[need.bar];
        if (bar->user_addr == nullptr || bar->size >= need.size) continue;
        os_printf("%s: BAR%d size is %lu bytes; its registers need %lu.\n", BRIZEL_DEVICE_NAME,
                  (int)need.bar, (unsigned long)bar->size, (unsigned long)need.size);
        return BRIZEL_E_FAULT;
    }
    return 0;
}

int32_t board_attach(dev_data *dev)
{
    /* Before any address is set or register written. */
    int32_t status = board_bars_fit(dev);
    if (status != 0) return status;
    uint8_t *base = static_cast<uint8_t *>(dev->bar[2].user_addr);
    /* Without a BAR2 mapping the addresses stay null and every access is a no-op. */
    if (base != nullptr) {
        dev->reg_control = base + BRIZEL_REG_DEF_OFFSET(BRIZEL_REG_CONTROL);
        dev->reg_time_count = reg_32(base, BRIZEL_REG_TIME_COUNT);
        dev->reg_event_enable = reg_32(base, BRIZEL_REG_EVENT_ENABLE);
        dev->reg_event_status = reg_32(base, BRIZEL_REG_EVENT_STATUS);
        dev->reg_14 = reg_32(base, BRIZEL_REG_14);
        dev->reg_1c = reg_32(base, BRIZEL_REG_1C);
        dev->reg_0c = reg_32(base, BRIZEL_REG_0C);
    }
    board_quiet(dev);
    return irq_attach(dev);
}

irq_release board_detach(dev_data *dev)
{
    board_quiet(dev);
    return irq_detach(dev);
}

int32_t board_initialize(dev_data *dev)
{
    for (const reset_step &step : reset_steps) zmr_reg_set(dev, step.reg_def, step.value);
    return 0;
}

/* The caller holds the register lock for the whole routine and its wakes, so
 * the accessors get no dev and the wakes are wait_wake_locked. */
void board_isr(dev_data *dev)
{
    uint32_t enable = os_reg_mem_read_32(nullptr, dev->reg_event_enable);
    uint32_t status = os_reg_mem_read_32(nullptr, dev->reg_event_status);
    uint32_t pending = enable & status & BRIZEL_WAIT_BOARD_CHANNELS;
    /* A control event behind channel events stays pending for a later interrupt. */
    if (pending != 0) {
        os_reg_mem_write_32(nullptr, dev->reg_event_status, pending);
        wait_wake_locked(dev, BRIZEL_WAIT_DONE, wait_events{.board = pending});
        return;
    }
    uint8_t c = os_reg_mem_read_8(nullptr, dev->reg_control);
    if ((c & CONTROL_EVENT) == CONTROL_EVENT) {
        os_reg_mem_write_8(nullptr, dev->reg_control,
                           static_cast<uint8_t>((c & CONTROL_KEEP) | BRIZEL_CONTROL_EVENT_FLAG));
        wait_wake_locked(dev, BRIZEL_WAIT_DONE, wait_events{.board = BRIZEL_WAIT_BOARD_CONTROL});
        return;
    }
    wait_wake_locked(dev, BRIZEL_WAIT_DONE, wait_events{.main = BRIZEL_WAIT_MAIN_SPURIOUS});
}
