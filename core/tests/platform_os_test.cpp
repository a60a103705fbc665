/*
 * Checks that the platform constants name Linux and its null device.
 */
#include "zembra/platform/os.hpp"

#include <gtest/gtest.h>

TEST(PlatformOs, NamesTheRunningSystem) {
    EXPECT_EQ(zembra::platform::os_name, "linux");
    EXPECT_EQ(zembra::platform::null_device, "/dev/null");
}
