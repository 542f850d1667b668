#include <gtest/gtest.h>

#include <string>

#include "api/info.h"
#include "tests/unit/os_capture.h"

namespace {

TEST(Info, AppendStopsAtTheFirstFailure)
{
    ASSERT_EQ(0, info_init()); // an empty registry still builds the text
    char text[INFO_TEXT_SIZE];
    int32_t n = info_read(text, sizeof text);
    ASSERT_GT(n, 1);
    std::string piece(INFO_TEXT_SIZE - static_cast<size_t>(n), 'x'); // one too many
    capture_begin();
    EXPECT_EQ(-132, info_append(0, piece.c_str()));
    std::string out = capture_end();
    EXPECT_EQ("Information device buffer overflow. At least " +
                  std::to_string(n + static_cast<int32_t>(piece.size())) + " bytes are needed.\n",
              out);
    EXPECT_EQ(n, info_read(text, sizeof text)); // the text kept what it had
    capture_begin();
    EXPECT_EQ(-132, info_append(-132, "y")); // a running failure passes through, silently
    EXPECT_EQ(-5, info_append(-5, "y"));
    EXPECT_EQ("", capture_end());
    piece.pop_back(); // exactly fills the 1023 characters
    EXPECT_EQ(0, info_append(0, piece.c_str()));
    char big[2 * INFO_TEXT_SIZE];
    EXPECT_EQ(INFO_TEXT_SIZE - 1, info_read(big, sizeof big));
}

TEST(Info, InformationDeviceOperations)
{
    EXPECT_EQ(0x8FA7, info_open());
    EXPECT_EQ(0, info_close());
    EXPECT_EQ(-1, info_ioctl(0, nullptr));
    EXPECT_EQ(-14, info_read(nullptr, 10));
}

} // namespace
