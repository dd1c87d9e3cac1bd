/*
 * Checks the text a logger writes to stderr: one stamped line for each level it lets through, and
 * a single complaint from a logger built without a tag. The output is captured and matched by a
 * regular expression, since the time stamp differs in every run.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/Logger.h"

namespace {

// Date and time as "%F/%T", a dot and six digits of microseconds.
const std::string STAMP = R"(\d{4}-\d{2}-\d{2}/\d{2}:\d{2}:\d{2}\.\d{6})";

// gtest allows one stderr capture at a time, so it starts and ends within this call.
std::string logged(const Logger& logger, int level, const char* message) {
    testing::internal::CaptureStderr();
    logger.log(level, message);
    return testing::internal::GetCapturedStderr();
}

TEST(Logger, LineFormatPerLevel) {
    static const Logger logger("HCAssembler");
    EXPECT_EQ(logger.level(), Logger::INFO);
    struct Case {
        int level;
        const char* name;  // null: the level is not written
    };
    const Case cases[] = {{Logger::ERROR, "ERROR"},
                          {Logger::WARN, "WARN "},
                          {Logger::INFO, "INFO "},
                          {Logger::DEBUG, nullptr},
                          {Logger::TRACE, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const std::string line = logged(logger, c.level, "region 3 has 12 reads");
        if (!c.name) {
            EXPECT_EQ(line, "");
            continue;
        }
        // regex_match has to cover the whole text, so a second line would fail.
        EXPECT_TRUE(std::regex_match(line, std::regex(STAMP + " HCAssembler " + c.name + ":region 3 has 12 reads\n")))
            << line;
    }
}

TEST(Logger, NullTagWritesInitLineOnceThenNothing) {
    // The capture starts before the constructor, so that its output is included.
    testing::internal::CaptureStderr();
    const Logger silent(nullptr);
    silent.log(Logger::ERROR, "must not appear");
    silent.warn("nor this");
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(out, std::regex(STAMP + " INIT ERROR:Initial logger with NULL tag\\.\n"))) << out;
}

}  // namespace
