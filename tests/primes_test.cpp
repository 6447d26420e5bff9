#include <gtest/gtest.h>

#include "benchmark.h"
#include "prime_counts.h"

namespace {

TEST(FindPrimes, CountsThePrimesUpToN) {
    for (const PrimeCount& known : smallPrimeCounts) {
        EXPECT_EQ(findPrimes(known.n), known.count) << "n = " << known.n;
    }
}

}  // namespace
