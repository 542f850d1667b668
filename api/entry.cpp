// The five exported functions. open, close and ioctl run under the scheduling
// boost from before the handle is read until the result is known.
#include "brizel_qor.h"

#include "api/handle.h"
#include "api/info.h"
#include "driver/ioctl.h"
#include "driver/open.h"
#include "driver/registry.h"
#include "os/os_capture.h"
#include "os/os_init.h"
#include "os/os_thread.h"

namespace {

// Counts the call as inside the library for the unload, and boosts it.
struct entry_scope {
    // The stripe is read once and kept, so the call counts itself out where it counted itself in.
    uint32_t stripe; // the thread's, where it counts itself in and out
    os_thread_priority_t boost;
    entry_scope() : stripe(os_stripe_self())
    {
        // The count goes up before the boost and comes down after the restore, so both priority
        // changes happen while the call still counts as inside the library.
        os_init_call_enter(stripe);
        os_thread_priority_raise(&boost);
    }
    ~entry_scope()
    {
        os_thread_priority_restore(&boost);
        os_init_call_leave(stripe);
    }
};

// Null means no board, for an index outside the table as well as for an empty slot. The upper
// bound matters to open, which passes on the caller's index after checking only that it is not
// below -1.
dev_data *slot_dev(int32_t slot)
{
    return slot >= 0 && slot < REGISTRY_SLOTS ? zmr_registry[slot] : nullptr;
}

// The board a handle names, for the capture's records; null for none.
dev_data *handle_dev(int handle)
{
    int32_t slot = 0;
    return handle_decode(handle, &slot) == 0 ? slot_dev(slot) : nullptr;
}

int32_t open_board(int index, int share, int open_ref)
{
    if (index < -1)
        return BRIZEL_E_INVAL;
    if (open_ref == 0)
        return BRIZEL_E_FAULT;
    if (index == -1)
        return info_open();
    dev_data *dev = slot_dev(index);
    if (!dev)
        return BRIZEL_E_NODEV;
    int32_t st = zmr_open(dev, share);
    if (st != 0)
        return st;
    int32_t handle = 0;
    st = handle_encode(index, &handle);
    if (st != 0) {
        zmr_close(dev);
        return st;
    }
    return handle;
}

int32_t close_handle(int handle)
{
    int32_t slot = 0;
    if (handle_decode(handle, &slot) != 0)
        return BRIZEL_E_INVAL;
    if (slot == HANDLE_INFO_SLOT)
        return info_close();
    dev_data *dev = slot_dev(slot);
    if (!dev)
        return BRIZEL_E_NODEV;
    return zmr_close(dev);
}

int32_t ioctl_handle(int handle, int request, void *arg)
{
    int32_t slot = 0;
    if (handle_decode(handle, &slot) != 0)
        return BRIZEL_E_INVAL;
    if (slot == HANDLE_INFO_SLOT)
        return info_ioctl(request, arg);
    dev_data *dev = slot_dev(slot);
    if (!dev)
        return BRIZEL_E_NODEV;
    return _common_ioctl(dev, static_cast<uint32_t>(request), arg);
}

int32_t read_handle(int handle, void *buf, int len)
{
    int32_t slot = 0;
    if (handle_decode(handle, &slot) != 0)
        return BRIZEL_E_INVAL;
    uint32_t length = static_cast<uint32_t>(len) & 0x0FFFFFFFu;
    if (slot == HANDLE_INFO_SLOT)
        return info_read(buf, length);
    return BRIZEL_E_NOT_SUPPORTED;
}

} // namespace

// Each call is recorded at its entry and return while a capture runs, out of
// the call's own way; the blocks are the bytes the library itself copies in
// and out.

extern "C" int BRIZEL_QOR_CALL brizel_qor_init(void)
{
    // A load that starts opens the capture and records this entry itself.
    if (os_capture_on())
        os_capture_call(CAPTURE_INIT, nullptr, 0, 0, 0, nullptr, 0);
    int32_t st = os_init_load();
    if (os_capture_on()) {
        os_capture_return(CAPTURE_INIT, nullptr, st, nullptr, 0);
        // A failed load has unloaded already; its session ends here.
        if (!os_init_loaded())
            os_capture_stop();
    }
    return st;
}

extern "C" int BRIZEL_QOR_CALL brizel_qor_open(int index, int share, int open_ref)
{
    entry_scope scope;
    const bool captured = os_capture_on();
    if (captured)
        os_capture_call(CAPTURE_OPEN, slot_dev(index), index, share, open_ref, nullptr, 0);
    int32_t st = open_board(index, share, open_ref);
    if (captured)
        os_capture_return(CAPTURE_OPEN, slot_dev(index), st, nullptr, 0);
    return st;
}

extern "C" int BRIZEL_QOR_CALL brizel_qor_close(int handle)
{
    entry_scope scope;
    const bool captured = os_capture_on();
    if (captured)
        os_capture_call(CAPTURE_CLOSE, handle_dev(handle), handle, 0, 0, nullptr, 0);
    int32_t st = close_handle(handle);
    if (captured)
        os_capture_return(CAPTURE_CLOSE, handle_dev(handle), st, nullptr, 0);
    return st;
}

static void capture_ioctl_entry(int handle, int request, void *arg)
{
    os_capture_call(CAPTURE_IOCTL, handle_dev(handle), handle, request, arg != nullptr, arg,
                    zmr_ioctl_copied(static_cast<uint32_t>(request), arg, BRIZEL_IOCTL_IN));
}

static void capture_ioctl_return(int handle, int request, void *arg, int32_t st)
{
    const uint32_t out =
        st == 0 ? zmr_ioctl_copied(static_cast<uint32_t>(request), arg, BRIZEL_IOCTL_OUT) : 0;
    os_capture_return(CAPTURE_IOCTL, handle_dev(handle), st, arg, out);
}

extern "C" int BRIZEL_QOR_CALL brizel_qor_ioctl(int handle, int request, void *arg)
{
    entry_scope scope;
    const bool captured = os_capture_on();
    if (captured)
        capture_ioctl_entry(handle, request, arg);
    int32_t st = ioctl_handle(handle, request, arg);
    if (captured)
        capture_ioctl_return(handle, request, arg, st);
    return st;
}

extern "C" int BRIZEL_QOR_CALL brizel_qor_read(int handle, void *buf, int len)
{
    const bool captured = os_capture_on();
    if (captured)
        os_capture_call(CAPTURE_READ, handle_dev(handle), handle, len, buf != nullptr, nullptr, 0);
    int32_t st = read_handle(handle, buf, len);
    if (captured)
        os_capture_return(CAPTURE_READ, handle_dev(handle), st, buf,
                          st > 0 ? static_cast<uint32_t>(st) : 0);
    return st;
}
