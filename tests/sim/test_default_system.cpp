// Without any set-up the platform holds one BRIZEL board. A process of its
// own: the default system is built once, on the first call.
#include "tests/sim/sim_helpers.h"
#include "tests/support/test_support.h"

namespace {

TEST(DefaultSystem, TheFirstCallFindsOneBoard)
{
    ts_setenv("PLXSIM_SYSTEM", nullptr);
    PLX_DEVICE_KEY key = any_key();
    ASSERT_EQ(PlxPci_DeviceFind(&key, 0), PLX_STATUS_OK);
    PLX_STATUS st = 0;
    EXPECT_EQ(PlxPci_PciRegisterRead(key.bus, key.slot, key.function, 0x00, &st), 0x905610B5u);
    EXPECT_EQ(PlxPci_PciRegisterRead(key.bus, key.slot, key.function, 0x2C, &st), 0x347110B5u);
    PLX_DEVICE_KEY next = any_key();
    EXPECT_EQ(PlxPci_DeviceFind(&next, 1), PLX_STATUS_INVALID_OBJECT);
    EXPECT_EQ(plxsim_device_count(), 1);
    plxsim_reset();
    EXPECT_EQ(plxsim_device_count(), 0);
}

} // namespace
