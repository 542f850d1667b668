/* The application header compiled as C89 (and, from header_cxx98.cpp, as
 * C++98), pedantic and with every warning an error; run, it checks what the
 * header computes in that language. */
#include <stdio.h>
#include <string.h>

#include "brizel_qor.h"

static int failures = 0;

/* A failed check is printed and counted but does not end the run, so one run lists each check that
   fails. */
static void check(int ok, const char *what)
{
    if (!ok) {
        printf("FAIL: %s\n", what);
        failures++;
    }
}

int main(void)
{
    /* Four numbers that each fit in a byte give at most 15 characters with their dots, so 32 bytes
       leave room for the terminator. */
    char text[32];
    /* Neither record is filled in, since only sizeof looks at them. */
    reg_req reg;
    wait_req wait;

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
    check(strcmp(brizel_status_name(-2), "UNKNOWN") == 0, "status -2");

    check(BRIZEL_IOCTL_CODE(0, sizeof reg, BRIZEL_IOCTL_IN | BRIZEL_IOCTL_OUT) == BRIZEL_IOCTL_REG_READ,
          "IOCTL code of the register read");
    check(BRIZEL_IOCTL_CODE(15, sizeof wait, BRIZEL_IOCTL_IN | BRIZEL_IOCTL_OUT) == BRIZEL_IOCTL_WAIT_EVENT,
          "IOCTL code of the wait");
    check(BRIZEL_REG_DEF(BRIZEL_SPACE_BAR(2), 4, 0x08) == BRIZEL_REG_EVENT_STATUS,
          "definition of the event status register");

    if (failures == 0)
        printf("header: all checks held\n");
    /* The exit status is 0 or 1 rather than the count, because POSIX systems keep only its low
       byte and 256 failures would read as success. */
    return failures == 0 ? 0 : 1;
}
