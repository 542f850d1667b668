#include "os/os_error.h"

static const char *const plx_status_names[] = {
    "PLX_STATUS_OK",
    "PLX_STATUS_FAILED",
    "PLX_STATUS_NULL_PARAM",
    "PLX_STATUS_UNSUPPORTED",
    "PLX_STATUS_NO_DRIVER",
    "PLX_STATUS_INVALID_OBJECT",
    "PLX_STATUS_VER_MISMATCH",
    "PLX_STATUS_INVALID_OFFSET",
    "PLX_STATUS_INVALID_DATA",
    "PLX_STATUS_INVALID_SIZE",
    "PLX_STATUS_INVALID_ADDR",
    "PLX_STATUS_INVALID_ACCESS",
    "PLX_STATUS_INSUFFICIENT_RES",
    "PLX_STATUS_TIMEOUT",
    "PLX_STATUS_CANCELED",
    "PLX_STATUS_COMPLETE",
    "PLX_STATUS_PAUSED",
    "PLX_STATUS_IN_PROGRESS",
    "PLX_STATUS_PAGE_GET_ERROR",
    "PLX_STATUS_PAGE_LOCK_ERROR",
    "PLX_STATUS_LOW_POWER",
    "PLX_STATUS_IN_USE",
    "PLX_STATUS_DISABLED",
    "PLX_STATUS_PENDING",
    "PLX_STATUS_NOT_FOUND",
    "PLX_STATUS_INVALID_STATE",
    "PLX_STATUS_BUFF_TOO_SMALL",
    "PLX_STATUS_RSVD_LAST_ERROR",
};
static_assert(sizeof plx_status_names / sizeof plx_status_names[0] ==
                  PLX_STATUS_RSVD_LAST_ERROR - PLX_STATUS_OK + 1,
              "one name per PLX status");

const char *os_plx_status_name(int32_t status)
{
    if (status < PLX_STATUS_OK || status > PLX_STATUS_RSVD_LAST_ERROR)
        return "Unrecognized value.";
    return plx_status_names[status - PLX_STATUS_OK];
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
