// The load sequence brings the driver up inside the calling process; the
// unload takes it down again, also after a failed load.
#include "os/os_init.h"

#include <stdio.h>
#include <string.h>

#include "api/info.h"
#include "driver/ioctl.h"
#include "driver/registry.h"
#include "driver/wait.h"
#include "os/os_capture.h"
#include "os/os_error.h"
#include "os/os_irq.h"
#include "os/os_log.h"
#include "os/os_plx.h"
#include "os/os_stripe.h"
#include "os/os_time.h"
#include "plx/plx_api.h"

// Stored with release only after the boards, the IOCTL layer and the information device are up, so
// an acquire reader that sees 1 sees their setup too.
static int32_t loaded;
static int32_t process_exit;
// Calls now inside the library, summed by let_callers_leave before the boards are dropped.
os_striped os_init_calls_inside;

int32_t os_init_loaded(void) { return __atomic_load_n(&loaded, __ATOMIC_ACQUIRE); }
void os_init_set_process_exit(void) { __atomic_store_n(&process_exit, 1, __ATOMIC_RELEASE); }
int32_t os_init_process_exit(void) { return __atomic_load_n(&process_exit, __ATOMIC_ACQUIRE); }

static const char src[] = "..\\os_init";

static int32_t plx_version_check(void)
{
    uint8_t major = 0, minor = 0, revision = 0;
    PLX_STATUS st = os_plx_api_version(&major, &minor, &revision);
    if (st != PLX_STATUS_OK)
        return os_error_report_plx("Version retrieval failure.", "PlxPci_ApiVersion", st, nullptr,
                                   __LINE__, src);
    if (major != PLX_API_MAJOR || minor != PLX_API_MINOR || revision != PLX_API_REVISION) {
        char msg[96];
        snprintf(msg, sizeof msg, "PLX version mismatch (expected 7.2.5, got %d.%d.%d).", major,
                 minor, revision);
        return os_error_report_plx(msg, "PlxPci_ApiVersion", PLX_STATUS_VER_MISMATCH, nullptr,
                                   __LINE__, src);
    }
    return 0;
}

/* 1: found, 0: no device at this index, <0: failure. */
static int32_t device_find(PLX_DEVICE_KEY *key, uint16_t index)
{
    memset(key, 0xFF, sizeof *key);
    PLX_STATUS st = os_plx_device_find(key, index);
    if (st == PLX_STATUS_OK)
        return 1;
    if (st == PLX_STATUS_INVALID_OBJECT)
        return 0;
    if (st == PLX_STATUS_NO_DRIVER)
        return os_error_report_plx("Device driver not loaded!", "PlxPci_DeviceFind", st, nullptr,
                                   __LINE__, src);
    char msg[64];
    snprintf(msg, sizeof msg, "Device enumeration error (index %d).", index);
    return os_error_report_plx(msg, "PlxPci_DeviceFind", st, nullptr, __LINE__, src);
}

static void device_drop(dev_data **pdev)
{
    // An interrupt thread that could not be stopped may still touch the
    // board: its record, mappings and PLX device are left to it.
    if (zmr_init_dev_destroy(*pdev) == IRQ_KEPT) {
        zmr_dev_unregister(*pdev);
        *pdev = nullptr;
        return;
    }
    os_dev_close(*pdev);
    zmr_dev_data_destroy(pdev);
}

// Tries indexes from 0 until device_find finds none or fails. A board that fails to come up is
// dropped and the scan goes on: with the second of three failing, the first and third stay and the
// result is still 0.
static int32_t enumerate(void)
{
    for (uint16_t index = 0;; ++index) {
        PLX_DEVICE_KEY key;
        int32_t found = device_find(&key, index);
        if (found <= 0)
            return found;
        dev_data *dev = nullptr;
        int32_t st = zmr_dev_data_create(&dev);
        if (st < 0)
            return st;
        dev->key = key;
        st = zmr_init_dev_create(dev);
        // Only a positive status keeps the board; 0 drops it silently, a negative one drops it
        // with a report.
        if (st > 0) {
            os_printf("Device loaded:  %s\n", dev->name);
            continue;
        }
        device_drop(&dev);
        if (st < 0) {
            char msg[64];
            snprintf(msg, sizeof msg, "Failed to add device (index %d).", index);
            os_error_report(msg, "zmr_init_dev_create", st, __LINE__, src);
        }
    }
}

int32_t os_init_load(void)
{
    // A second init while loaded would register every board again.
    if (os_init_loaded())
        return 0;
    os_time_start();
    int32_t result = os_log_start();
    if (result == 0) {
        os_capture_start();
        os_printf("%s loading: version %s\n", BRIZEL_LIB_LABEL, BRIZEL_LIB_VERSION);
        result = plx_version_check();
        if (result == 0)
            result = enumerate();
    }
    if (zmr_registry_count <= 0) {
        result = BRIZEL_E_NODEV;
        os_printf("No devices loaded.\n");
    } else if ((result = zmr_ioctl_init()) != 0) {
        os_printf("IOCTL initialization failure.\n");
    } else if ((result = info_init()) != 0) {
        os_printf("Failed information device initialization.\n");
    } else {
        __atomic_store_n(&loaded, 1, __ATOMIC_RELEASE);
        os_printf("%s loaded:  version %s\n", BRIZEL_LIB_LABEL, BRIZEL_LIB_VERSION);
        info_log();
    }
    if (result != 0) {
        os_printf("%s load failure: version %s\n", BRIZEL_LIB_LABEL, BRIZEL_LIB_VERSION);
        os_init_unload();
    }
    return result;
}

// Callers still inside the library (a wait on a board, for instance) are
// ended and given a bounded time to leave before their boards go away.
static void let_callers_leave(void)
{
    // At process exit Windows has already ended the other threads; one cut off inside a call would
    // never count itself out.
    if (os_init_process_exit())
        return;
    // Cancelled first, since a caller blocked on a board would otherwise use up the whole wait
    // below.
    for (int32_t slot = 0; slot < REGISTRY_SLOTS; ++slot)
        if (zmr_registry[slot])
            wait_cancel_all(zmr_registry[slot]);
    // At most 2000 sleeps of 1 ms, so about two seconds or more if sleeps overrun; it ends early
    // once the sum reaches 0.
    for (int32_t i = 0; i < 2000 && os_striped_sum(&os_init_calls_inside) > 0; ++i)
        os_time_sleep_ms(1);
}

void os_init_unload(void)
{
    int32_t was_loaded = os_init_loaded();
    if (was_loaded)
        os_printf("%s unloading: version %s\n", BRIZEL_LIB_LABEL, BRIZEL_LIB_VERSION);
    let_callers_leave();
    for (int32_t slot = 0; slot < REGISTRY_SLOTS; ++slot) {
        dev_data *dev = zmr_registry[slot];
        if (dev)
            device_drop(&dev);
    }
    if (was_loaded) {
        os_printf("%s unloaded:  version %s\n", BRIZEL_LIB_LABEL, BRIZEL_LIB_VERSION);
        // A failed load's session ends with its init call, at the entry point.
        os_capture_stop();
    }
    os_log_stop();
    __atomic_store_n(&loaded, 0, __ATOMIC_RELEASE);
}
