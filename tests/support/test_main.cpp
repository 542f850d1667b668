// The tests' main: GoogleTest's own, with GoogleTest's threads running
// before the first test (ts_gtest_threads_start). A run that passed leaves
// no temporary directory behind; a failed one keeps them to look at.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    ts_gtest_threads_start();
    int result = RUN_ALL_TESTS();
    if (result == 0)
        ts_remove_temp_dirs();
    return result;
}
