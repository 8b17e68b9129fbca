#include "tap/common/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

class LogLine : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = tap_verbosity; }
    void TearDown() override { tap_verbosity = saved_; }

    static std::string capture(int level, const char *file, int line, const std::string &message) {
        ::testing::internal::CaptureStdout();
        write_log_line(level, file, line, "%s", message.c_str());
        return ::testing::internal::GetCapturedStdout();
    }

  private:
    uint8_t saved_ = 2;
};

TEST_F(LogLine, FormatHasTimeBaseNameLineAndPrefix) {
    const std::string out = capture(LOG_LEVEL_ERROR, "a/b/c.ext", 7, "boom");
    const std::regex shape(R"(^\d\d/[A-Z][a-z]{2}/\d{4} \d\d:\d\d:\d\d \[c\.ext:7\] ERROR: boom\n$)");
    EXPECT_TRUE(std::regex_match(out, shape)) << out;
}

TEST_F(LogLine, LevelsAgainstVerbosity) {
    struct Case {
        int level;
        uint8_t verbosity;
        const char *expected_tail; // nullptr: nothing written
    };
    const Case cases[] = {
        {0, 2, "ERROR: m\n"}, {1, 2, "WARNING: m\n"}, {2, 2, "] m\n"},
        {3, 2, nullptr},      {3, 6, "] m\n"},        {7, 6, nullptr},
        {5, 6, "] m\n"}, // unknown levels have no prefix
    };
    for (const Case &c : cases) {
        tap_verbosity = c.verbosity;
        const std::string out = capture(c.level, "x.cpp", 1, "m");
        if (c.expected_tail == nullptr) {
            EXPECT_EQ(out, "") << "level " << c.level;
        } else {
            const std::string tail = c.expected_tail;
            ASSERT_GE(out.size(), tail.size());
            EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << "level " << c.level;
        }
    }
}

TEST_F(LogLine, LongMessageIsCutAndTrailingNewlinesGo) {
    const std::string long_message(3000, 'z');
    std::string out = capture(LOG_LEVEL_NORMAL, "f.cpp", 1, long_message);
    const size_t start = out.find("] ") + 2;
    EXPECT_EQ(out.substr(start), std::string(2046, 'z') + "\n");

    out = capture(LOG_LEVEL_NORMAL, "f.cpp", 1, "two\n\n");
    EXPECT_EQ(out.substr(out.find("] ") + 2), "two\n");

    // An empty message ends after the bracket and the blank.
    out = capture(LOG_LEVEL_NORMAL, "f.cpp", 1, "");
    EXPECT_EQ(out.substr(out.size() - 11), "[f.cpp:1] \n");
}

TEST_F(LogLine, PathWithoutSlashIsItsOwnBaseName) {
    const std::string out = capture(LOG_LEVEL_NORMAL, "plain.cpp", 42, "x");
    EXPECT_NE(out.find("[plain.cpp:42] x"), std::string::npos);
}

} // namespace
