// The benchmark's kernels and its argument parser.
//
// The functions have C linkage so that they keep their plain names in every executable's
// symbol table: users look at the kernel with `objdump --disassemble=findPrimes` or perf.
#ifndef BENCHMARK_BENCHMARK_H
#define BENCHMARK_BENCHMARK_H

// The edition is chosen per deliverable when it is built (BENCHMARK_EDITION in CMake).
#ifndef BENCHMARK_CLASSIC_EDITION
#error "BENCHMARK_CLASSIC_EDITION must be defined to 0 (current edition) or 1 (classic edition)"
#endif

// The sieve counter's name differs between the editions.
#if BENCHMARK_CLASSIC_EDITION
#define BENCHMARK_SIEVE findPrimesSieveOfEratosthenes
#else
#define BENCHMARK_SIEVE findPrimes_SieveOfEratosthenes
#endif

extern "C" {

// Counts the primes p with 2 <= p <= n by trial division with every j from 2 up to p - 1.
// Deliberately slow: its cost is what the benchmark measures.
int findPrimes(int n);

// Counts the primes p with 2 <= p <= n with the Sieve of Eratosthenes, for n up to sieveLimit.
// Above that, or when its array cannot be allocated, the current edition writes an error to
// standard error and exits with status 1; the classic edition writes it to standard output
// and returns 0.
int BENCHMARK_SIEVE(int n);

// Converts text to an int. On success returns the number, sets *ok to 1 and leaves errno as it
// was. On a syntax failure returns 0 with errno EINVAL; on a range failure returns the clamped
// value with errno ERANGE; both set *ok to 0. ok may be null. With allowTrailing 0 only spaces
// and tabs may follow the number.
int parseInt(const char* text, int allowTrailing, int* ok);
}

// The largest n that the sieve counter accepts: one byte per number, so its array takes at most
// 1 GiB, and i * i stays below INT_MAX.
inline constexpr int sieveLimit = 1073741824;

#endif
