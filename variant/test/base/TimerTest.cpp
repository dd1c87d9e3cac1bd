#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "base/Timer.h"

namespace {

std::string reportText() {
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    NamedTimer::report(out);
    fclose(out);
    std::string text(data, size);
    free(data);
    return text;
}

TEST(NamedTimer, ReportLinesInNameOrderWithMilliseconds) {
    TimerRecord& busy = NamedTimer::get("timertest.b.busy");
    EXPECT_EQ(&NamedTimer::get("timertest.b.busy"), &busy);
    busy.userMicros += 2000000;
    busy.systemMicros += 250999;
    busy.wallMicros += 1500000;
    busy.calls += 3;
    TimerRecord& small = NamedTimer::get("timertest.a.small");
    small.wallMicros += 999;
    small.calls += 1;
    NamedTimer::get("timertest.c.unused").wallMicros += 5000000;  // no calls: not listed

    const std::string text = reportText();
    const std::string busyLine = "timertest.b.busy: 3 calls 2.000 user 0.250 sys 1.500 real\n";
    const std::string smallLine = "timertest.a.small: 1 calls 0.000 user 0.000 sys 0.000 real\n";
    const size_t busyAt = text.find(busyLine), smallAt = text.find(smallLine);
    ASSERT_NE(busyAt, std::string::npos) << text;
    ASSERT_NE(smallAt, std::string::npos) << text;
    EXPECT_LT(smallAt, busyAt);
    EXPECT_EQ(text.find("timertest.c.unused"), std::string::npos) << text;

    const size_t last = text.rfind("overall: ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_TRUE(std::regex_match(
        text.substr(last), std::regex(R"(overall: [1-9]\d* mem \d+\.\d{3} user \d+\.\d{3} sys \d+\.\d{3} real\n)")))
        << text;
}

TEST(Readings, UnitsAgree) {
    ThreadTimes times;
    threadTimes(times);
    EXPECT_LT(std::fabs(static_cast<double>(times.wallMicros) * 1e-6 - wallSeconds()), 5.0);
    EXPECT_GE(times.userMicros + times.systemMicros, 0);
    // Both in bytes: 64 MiB touched now must show in both readings. The
    // upper bounds leave room for a sanitizer's shadow memory (ThreadSanitizer
    // maps several bytes per byte touched); a reading in the wrong unit is
    // off by 1024.
    constexpr int64_t BLOCK = 64 << 20;
    std::vector<char> block(BLOCK, 1);
    const int64_t resident = residentSize(), peak = peakRss();
    EXPECT_GE(resident, BLOCK);
    EXPECT_LT(resident, 16 * BLOCK);
    EXPECT_GE(peak, BLOCK);
    EXPECT_LT(peak, 16 * BLOCK);
    EXPECT_EQ(block[BLOCK - 1], 1);
}

}  // namespace
