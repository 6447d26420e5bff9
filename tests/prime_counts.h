// Known prime counts pi(n), shared by the tests of both counters.
#ifndef BENCHMARK_TESTS_PRIME_COUNTS_H
#define BENCHMARK_TESTS_PRIME_COUNTS_H

#include <climits>

struct PrimeCount {
    int n;
    int count;
};

// Small enough for the trial-division counter under ARM emulation.
constexpr PrimeCount smallPrimeCounts[] = {
    {INT_MIN, 0}, {-5, 0}, {0, 0},    {1, 0},     {2, 1},      {3, 2},      {4, 2},
    {5, 3},       {10, 4}, {12, 5},   {100, 25},  {1000, 168}, {7918, 999}, {7919, 1000},
    {7920, 1000}, {10007, 1230}, {20000, 2262},
};

#endif
