#include "os/os_error.h"

#include "brizel_qor.h"

/* The application header's names, the one table of them: a negated PLX
 * status is the library's status for it. */
const char *os_plx_status_name(int32_t status)
{
    if (status < PLX_STATUS_OK || status > PLX_STATUS_RSVD_LAST_ERROR)
        return "Unrecognized value.";
    return brizel_status_name(-status);
}

/* Codes with the top bit set stay negative after the offset. */
int32_t os_status_from_win(uint32_t code)
{
    if (code == 0)
        return 0;
    int32_t sum = (int32_t)(code + 1000u);
    return sum > 0 ? -sum : sum;
}

int32_t os_status_from_plx(int32_t status) { return status > 0 ? -status : status; }
