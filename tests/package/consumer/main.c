/* Loads the library and prints the information device's text. */
#include <stdio.h>

#include "brizel_qor.h"

int main(void)
{
    int status = brizel_qor_init();
    if (status != 0) {
        fprintf(stderr, "brizel_qor_init: %d (%s)\n", status, brizel_status_name(status));
        return 1;
    }
    int handle = brizel_qor_open(BRIZEL_INFO_INDEX, 0, 1);
    /* The information device has one fixed handle, so another non-negative value is a failure too,
       not just a negative status. */
    if (handle != BRIZEL_INFO_HANDLE) {
        fprintf(stderr, "brizel_qor_open: %d (%s)\n", handle, brizel_status_name(handle));
        return 1;
    }
    char text[1024];
    int n = brizel_qor_read(handle, text, (int)sizeof text);
    /* A positive result is the length of the text; zero counts as a failure here, since the
       information device must have something to say. */
    if (n <= 0) {
        fprintf(stderr, "brizel_qor_read: %d (%s)\n", n, brizel_status_name(n));
        return 1;
    }
    printf("%s\n", text);
    status = brizel_qor_close(handle);
    if (status != 0) {
        fprintf(stderr, "brizel_qor_close: %d (%s)\n", status, brizel_status_name(status));
        return 1;
    }
    return 0;
}
