#include <cerrno>
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "benchmark.h"

namespace {

struct Case {
    const char* text;
    int allowTrailing;
    int value;
    int ok;
    int error;  // errno afterwards; 0: unchanged
};

std::string describe(const Case& c) {
    return "text \"" + std::string(c.text) + "\", allowTrailing " + std::to_string(c.allowTrailing);
}

// Every outcome holds where long is 64 bits wide and where it is 32 bits wide: the range
// branches that reach them differ.
const Case cases[] = {
    {"42", 0, 42, 1, 0},
    {"   42", 0, 42, 1, 0},
    {"\t42", 0, 42, 1, 0},
    {"\n\v\f\r 42", 0, 42, 1, 0},  // strtol skips every kind of white space before the number
    {"+42", 0, 42, 1, 0},
    {"42 \t \t", 0, 42, 1, 0},
    {"-42", 0, -42, 1, 0},
    {"-0", 0, 0, 1, 0},
    {"0042", 0, 42, 1, 0},
    {"2147483647", 0, INT_MAX, 1, 0},
    {"-2147483648", 0, INT_MIN, 1, 0},

    // Only spaces and tabs may follow the number.
    {"42\n", 0, 0, 0, EINVAL},
    {"42 \n", 0, 0, 0, EINVAL},
    {"42x", 0, 0, 0, EINVAL},
    {"4 2", 0, 0, 0, EINVAL},
    {"3.5", 0, 0, 0, EINVAL},
    {"0x10", 0, 0, 0, EINVAL},
    {"", 0, 0, 0, EINVAL},
    {"   ", 0, 0, 0, EINVAL},
    {"x42", 0, 0, 0, EINVAL},
    {"+", 0, 0, 0, EINVAL},
    {"-", 0, 0, 0, EINVAL},
    {"+ 42", 0, 0, 0, EINVAL},
    {"--42", 0, 0, 0, EINVAL},
    {"2147483648x", 0, 0, 0, EINVAL},  // the syntax is judged before the range

    {"2147483648", 0, INT_MAX, 0, ERANGE},
    {"2147483648 ", 0, INT_MAX, 0, ERANGE},
    {"-2147483649", 0, INT_MIN, 0, ERANGE},
    {"99999999999999999999", 0, INT_MAX, 0, ERANGE},
    {"-99999999999999999999", 0, INT_MIN, 0, ERANGE},
    {"9223372036854775807", 0, INT_MAX, 0, ERANGE},
    {"9223372036854775808", 0, INT_MAX, 0, ERANGE},
    {"-9223372036854775809", 0, INT_MIN, 0, ERANGE},

    {"42x", 1, 42, 1, 0},
    {"42 x", 1, 42, 1, 0},
    {"42\n", 1, 42, 1, 0},
    {"0x10", 1, 0, 1, 0},
    {"-7 and more", 1, -7, 1, 0},
    {"x42", 1, 0, 0, EINVAL},
    {"", 1, 0, 0, EINVAL},
    {" - 1", 1, 0, 0, EINVAL},
    {"2147483648x", 1, INT_MAX, 0, ERANGE},
    {"-2147483649x", 1, INT_MIN, 0, ERANGE},
};

// An errno value that parseInt never sets, so that a restored errno is told apart.
constexpr int errnoOnEntry = EDOM;

// Each case runs with ok and with a null ok: the value and errno must not depend on it.
TEST(ParseInt, GivesValueOkAndErrnoForEveryOutcome) {
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c));
        const int expectedErrno = c.error == 0 ? errnoOnEntry : c.error;
        int ok = -1;
        errno = errnoOnEntry;
        EXPECT_EQ(parseInt(c.text, c.allowTrailing, &ok), c.value);
        EXPECT_EQ(errno, expectedErrno);
        EXPECT_EQ(ok, c.ok);

        errno = errnoOnEntry;
        EXPECT_EQ(parseInt(c.text, c.allowTrailing, nullptr), c.value) << "without ok";
        EXPECT_EQ(errno, expectedErrno) << "without ok";
    }
}

TEST(ParseInt, RestoresAZeroErrnoOnSuccess) {
    errno = 0;
    EXPECT_EQ(parseInt("17", 0, nullptr), 17);
    EXPECT_EQ(errno, 0);
}

TEST(ParseInt, AcceptsAnyNonZeroAllowTrailing) {
    EXPECT_EQ(parseInt("42x", -1, nullptr), 42);
    EXPECT_EQ(parseInt("42x", INT_MIN, nullptr), 42);
}

}  // namespace
