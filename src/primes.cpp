#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "benchmark.h"
#include "candidate_loop.h"

int findPrimes(int n) {
    if (n < 2) {
        return 0;
    }
    // Every j from 2 up to i - 1 until one divides i: deliberately no square-root bound and no
    // skipped divisors, since this work is what the benchmark measures.
    return countCandidates(2, n, [](int i) {
        int j = 2;
        while (j < i && i % j != 0) {
            ++j;
        }
        return j == i;
    });
}

namespace {

#if BENCHMARK_CLASSIC_EDITION
constexpr const char* tooBigMessage =
    "ERROR: n too big for Sieve of Eratosthenes method (too much RAM required).";
constexpr const char* noMemoryMessage = "ERROR: couldn't allocate RAM for sieve of eratosthenes.";

// The classic edition reports on standard output and returns 0: only the message tells the
// failure from a count of 0.
int sieveFailure(const char* message) {
    std::puts(message);
    return 0;
}
#else
constexpr const char* tooBigMessage =
    "ERROR: 'n' too big for Sieve of Eratosthenes method (too much RAM required).";
constexpr const char* noMemoryMessage = "ERROR: couldn't allocate RAM for Sieve of Eratosthenes.";

[[noreturn]] int sieveFailure(const char* message) {
    // NOLINTNEXTLINE(cert-err33-c): a failed report has nowhere else to go.
    std::fprintf(stderr, "%s\n", message);
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): the program runs one thread
}
#endif

}  // namespace

int BENCHMARK_SIEVE(int n) {
    if (n <= 0) {
        return 0;
    }
    if (n > sieveLimit) {
        return sieveFailure(tooBigMessage);
    }
    const std::size_t size = static_cast<std::size_t>(n) + 1;
    auto* candidate = static_cast<unsigned char*>(std::malloc(size));
    if (candidate == nullptr) {
        return sieveFailure(noMemoryMessage);
    }
    std::memset(candidate, 1, size);
    candidate[0] = 0;
    candidate[1] = 0;
    for (int i = 2; i * i <= n;) {
        for (int k = i * i; k <= n; k += i) {
            candidate[k] = 0;
        }
        do {
            ++i;
        } while (i <= n && candidate[i] == 0);
    }
    int count = 0;
    for (int k = 0; k <= n; ++k) {
        count += candidate[k];
    }
    std::free(candidate);
    return count;
}
