// The five exported functions. open, close and ioctl run under the scheduling
// boost from before the handle is read until the result is known.
#include "brizel_qor.h"

#include "api/handle.h"
#include "api/info.h"
#include "driver/ioctl.h"
#include "driver/open.h"
#include "driver/registry.h"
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

} // namespace

extern "C" int BRIZEL_QOR_CALL brizel_qor_init(void) { return os_init_load(); }

extern "C" int BRIZEL_QOR_CALL brizel_qor_open(int index, int share, int open_ref)
{
    // Declared before the first check, so each return, early errors included, passes through the
    // destructor after its result is computed.
    entry_scope scope;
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
    // The board is already open here, so a failed encode has to undo that with zmr_close before
    // its status goes back. For index 17 the encode gives 0xDF17: 0xCF07 with 1 in bits 4 to 7 and
    // the fifth slot bit in bit 12.
    int32_t handle = 0;
    st = handle_encode(index, &handle);
    if (st != 0) {
        zmr_close(dev);
        return st;
    }
    return handle;
}

extern "C" int BRIZEL_QOR_CALL brizel_qor_close(int handle)
{
    entry_scope scope;
    int32_t slot = 0;
    // Decoding checks only the form of the number; whether a board sits in that slot is a separate
    // question, answered by slot_dev.
    if (handle_decode(handle, &slot) != 0)
        return BRIZEL_E_INVAL;
    if (slot == HANDLE_INFO_SLOT)
        return info_close();
    dev_data *dev = slot_dev(slot);
    if (!dev)
        return BRIZEL_E_NODEV;
    return zmr_close(dev);
}

extern "C" int BRIZEL_QOR_CALL brizel_qor_ioctl(int handle, int request, void *arg)
{
    entry_scope scope;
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

extern "C" int BRIZEL_QOR_CALL brizel_qor_read(int handle, void *buf, int len)
{
    int32_t slot = 0;
    if (handle_decode(handle, &slot) != 0)
        return BRIZEL_E_INVAL;
    // Only the low 28 bits of the length count, so the byte count that info_read returns always
    // fits a positive int.
    uint32_t length = static_cast<uint32_t>(len) & 0x0FFFFFFFu;
    if (slot == HANDLE_INFO_SLOT)
        return info_read(buf, length);
    return BRIZEL_E_NOT_SUPPORTED;
}
