#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "benchmark.h"
#include "processor_time.h"

int benchmarkMain(int argc, char** argv);  // the driver's main, renamed for these tests

namespace {

std::string usageRow(const std::string& usage, int row) {
    std::size_t begin = 0;
    for (int i = 1; i < row; ++i) {
        begin = usage.find('\n', begin) + 1;
    }
    return usage.substr(begin, usage.find('\n', begin) - begin);
}

TEST(Driver, NamesItselfBenchmarkWhenStartedWithoutArguments) {
    char* argv[] = {nullptr};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = benchmarkMain(0, argv);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(usageRow(out, 7),
              BENCHMARK_CLASSIC_EDITION ? "        time benchmark 304500" : "        benchmark 304500");
}

// Where clock_t is 32 bits wide the reading comes from clock_gettime; elsewhere it is clock()
// itself, and there is nothing to compare.
TEST(ProcessorTime, ReadsTheClockThatClockReads) {
    if (sizeof(std::clock_t) >= sizeof(std::int64_t)) {
        GTEST_SKIP() << "the reading is clock() itself where clock_t is 64 bits wide";
    }
    const std::clock_t before = std::clock();
    const std::int64_t reading = processorTime();
    const std::clock_t after = std::clock();
    EXPECT_LE(before, reading);
    EXPECT_LE(reading, after);
}

TEST(ProcessorTime, ConvertsReadingsBeyondThirtyTwoBits) {
    constexpr std::int64_t wrap = std::int64_t{1} << 31;  // where a 32-bit clock_t wraps
    EXPECT_DOUBLE_EQ(elapsedSeconds(wrap - 500000, wrap + 1500000), 2.0);
    EXPECT_DOUBLE_EQ(elapsedSeconds(1000, 1000 + 2 * wrap), 4294.967296);
    EXPECT_DOUBLE_EQ(elapsedSeconds(0, 3600 * std::int64_t{1000000}), 3600.0);
    EXPECT_DOUBLE_EQ(elapsedSeconds(7, 7), 0.0);
}

// The classic edition reads its argument with "%d"; where long is 32 bits wide the C library
// clamps a number outside the int range to the int limits, and the driver keeps that.
TEST(ClassicReading, ClampsToTheIntLimitsWhereLongIsThirtyTwoBits) {
    if (!BENCHMARK_CLASSIC_EDITION || sizeof(long) != sizeof(int)) {
        GTEST_SKIP() << "only the classic edition on 32-bit targets";
    }
    int n = 0;
    EXPECT_EQ(std::sscanf("2147483648", "%d", &n), 1);
    EXPECT_EQ(n, INT_MAX);
    EXPECT_EQ(std::sscanf("99999999999", "%d", &n), 1);
    EXPECT_EQ(n, INT_MAX);
    EXPECT_EQ(std::sscanf("-2147483649", "%d", &n), 1);
    EXPECT_EQ(n, INT_MIN);
}

}  // namespace
