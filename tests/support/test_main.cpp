// The tests' main: GoogleTest's own, with GoogleTest's threads running
// before the first test (ts_gtest_threads_start).
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    ts_gtest_threads_start();
    return RUN_ALL_TESTS();
}
