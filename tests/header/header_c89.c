/* The application header compiled as C89 (and, from header_cxx98.cpp, as
 * C++98), pedantic and with every warning an error; run, it checks what the
 * header computes in that language. */
#include <stdio.h>
#include <string.h>

#include "brizel_qor.h"

/* Checks at run time what the application header computes: its version macros, status names, IOCTL
   codes, register definitions and setting ranges. main passes each condition to check, which
   counts failures, and the count decides the exit status. Compiling is itself part of the test,
   since register_name needs distinct constants. */
static int failures = 0;

/* Prints and counts a failure but returns, so one run reports every check that does not hold. */
static void check(int ok, const char *what)
{
    if (!ok) {
        printf("FAIL: %s\n", what);
        failures++;
    }
}

/* Each register definition is an integer constant of its own, also in C89:
 * two alike would make a duplicate case, which does not compile. */
static const char *register_name(uint32_t def)
{
    switch (def) {
    case BRIZEL_REG_CONTROL: return "control";
    case BRIZEL_REG_04: return "04";
    case BRIZEL_REG_EVENT_STATUS: return "event status";
    case BRIZEL_REG_0C: return "0C";
    case BRIZEL_REG_EVENT_ENABLE: return "event enable";
    case BRIZEL_REG_14: return "14";
    case BRIZEL_REG_TIME_COUNT: return "time count";
    case BRIZEL_REG_1C: return "1C";
    case BRIZEL_CFG_VENDOR_ID: return "vendor ID";
    case BRIZEL_CFG_DEVICE_ID: return "device ID";
    case BRIZEL_CFG_SUBSYS_VENDOR_ID: return "subsystem vendor ID";
    case BRIZEL_CFG_SUBSYS_ID: return "subsystem ID";
    /* An unmatched definition gives an empty string, not null, so strcmp in main can take the
       result and simply finds a difference. */
    default: return "";
    }
}

int main(void)
{
    char text[32];
    reg_req reg;
    /* reg and wait serve only as operands of sizeof, so neither needs a value. */
    wait_req wait;
    int setting = BRIZEL_GET;

    sprintf(text, "%d.%d.%d.%d", BRIZEL_QOR_VERSION_MAJOR, BRIZEL_QOR_VERSION_MINOR,
            BRIZEL_QOR_VERSION_PATCH, BRIZEL_QOR_VERSION_TWEAK);
    check(strcmp(text, BRIZEL_QOR_VERSION_STRING) == 0, "the version numbers spell the version string");
    check((BRIZEL_QOR_VERSION >> 24) == BRIZEL_QOR_VERSION_MAJOR &&
              ((BRIZEL_QOR_VERSION >> 16) & 0xFFu) == BRIZEL_QOR_VERSION_MINOR &&
              ((BRIZEL_QOR_VERSION >> 8) & 0xFFu) == BRIZEL_QOR_VERSION_PATCH &&
              (BRIZEL_QOR_VERSION & 0xFFu) == BRIZEL_QOR_VERSION_TWEAK,
          "the packed version holds the four numbers");
    check(BRIZEL_QOR_VERSION > 0x08000000u && BRIZEL_QOR_VERSION < 0x09000000u,
          "the packed version compares as version 8");

    check(strcmp(brizel_status_name(0), "OK") == 0, "status 0");
    check(strcmp(brizel_status_name(BRIZEL_E_INVAL), "EINVAL") == 0, "status -22");
    check(strcmp(brizel_status_name(-516), "PLX_STATUS_NO_DRIVER") == 0, "status -516");
    check(strcmp(brizel_status_name(-1002), "WINDOWS_ERROR") == 0, "status -1002");
    /* A status outside the table still gets a printable name. */
    check(strcmp(brizel_status_name(-2), "UNKNOWN") == 0, "status -2");

    check(BRIZEL_IOCTL_CODE(0, sizeof reg, BRIZEL_IOCTL_IN | BRIZEL_IOCTL_OUT) == BRIZEL_IOCTL_REG_READ,
          "IOCTL code of the register read");
    check(BRIZEL_IOCTL_CODE(15, sizeof wait, BRIZEL_IOCTL_IN | BRIZEL_IOCTL_OUT) == BRIZEL_IOCTL_WAIT_EVENT,
          "IOCTL code of the wait");
    /* Literal values pin the encoding itself: a change to it that moved the macros on both sides
       of the next check alike would pass there and fail here. */
    check(BRIZEL_REG_EVENT_STATUS == 0x11Au && BRIZEL_CFG_SUBSYS_ID == 0x5CEu,
          "definitions of the event status and subsystem ID registers, as the map numbers them");
    check(strcmp(register_name(BRIZEL_REG_DEF(BRIZEL_SPACE_BAR(2), 2, 0x0C)), "0C") == 0 &&
              strcmp(register_name(BRIZEL_REG_DEF(BRIZEL_SPACE_PCI_CFG, 2, 0x2E)),
                     "subsystem ID") == 0,
          "a definition built by hand names its register");
    /* A setting is an int, and so is each range: GET compares below every one. */
    check(setting < BRIZEL_MAX_TIME_COUNT && setting < BRIZEL_MAX_REG_14 &&
              setting < BRIZEL_MAX_EVENT_STATUS && setting < BRIZEL_MAX_TIME_MS &&
              setting < BRIZEL_MAX_TIME_US && setting < BRIZEL_MAX_EVENT_ENABLE &&
              setting < BRIZEL_MAX_CONTROL_BIT7 && setting < BRIZEL_MAX_REG_04 &&
              setting < BRIZEL_MAX_REG_0C && setting < BRIZEL_MAX_REG_1C,
          "BRIZEL_GET below every range");

    if (failures == 0)
        printf("header: all checks held\n");
    /* Reduced to 0 or 1, because a raw count of 256 would reach a POSIX parent as 0. */
    return failures == 0 ? 0 : 1;
}
