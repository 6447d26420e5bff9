#include <climits>

#include <gtest/gtest.h>

#include "benchmark.h"
#include "candidate_loop.h"
#include "prime_counts.h"

namespace {

TEST(FindPrimes, CountsThePrimesUpToN) {
    for (const PrimeCount& known : smallPrimeCounts) {
        EXPECT_EQ(findPrimes(known.n), known.count) << "n = " << known.n;
    }
}

// findPrimes(INT_MAX) would take hours, so its loop is run over the last candidates alone; in
// the sanitizer build a wrapping candidate counter halts the test.
TEST(CandidateLoop, EndsAfterTheIntMaximumWithoutWrapping) {
    int tested = 0;
    const auto odd = [&tested](int i) {
        ++tested;
        return i % 2 != 0;
    };
    EXPECT_EQ(countCandidates(INT_MAX - 4, INT_MAX, odd), 3);
    EXPECT_EQ(tested, 5);
    EXPECT_EQ(countCandidates(INT_MAX, INT_MAX, odd), 1);
    EXPECT_EQ(tested, 6);
}

}  // namespace
