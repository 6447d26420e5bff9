#include <malloc.h>
#include <sys/resource.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "benchmark.h"
#include "child.h"
#include "prime_counts.h"

namespace {

#if BENCHMARK_CLASSIC_EDITION
// Reported on standard output; the counter returns 0 (the child's exit status below).
const ChildResult tooBig{
    0, "ERROR: n too big for Sieve of Eratosthenes method (too much RAM required).\n", ""};
const ChildResult noMemory{0, "ERROR: couldn't allocate RAM for sieve of eratosthenes.\n", ""};
#else
// Reported on standard error; the process ends with status 1.
const ChildResult tooBig{
    1, "", "ERROR: 'n' too big for Sieve of Eratosthenes method (too much RAM required).\n"};
const ChildResult noMemory{1, "", "ERROR: couldn't allocate RAM for Sieve of Eratosthenes.\n"};
#endif

void expectSame(const ChildResult& actual, const ChildResult& expected) {
    EXPECT_EQ(actual.exitStatus, expected.exitStatus);
    EXPECT_EQ(actual.out, expected.out);
    EXPECT_EQ(actual.err, expected.err);
}

std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Whether the heap in use grew across a sieve of n by less than its array: malloc's own
// bookkeeping may take a few bytes meanwhile (glibc marks two 16-byte fenceposts in use where the
// heap had to grow elsewhere than at its end, as under Debian 13's qemu-user), while an array left
// behind is one byte per number. Differences, not sums: on a 32-bit target the heap in use
// before can be most of the address space.
bool releasedItsArray(std::size_t before, std::size_t after, int n) {
    return after <= before || after - before < static_cast<std::size_t>(n) / 2;
}

// Calls the sieve in a child that exits with 0 when it returned 0 and left nothing allocated.
template <class Prepare>
ChildResult sieveInChild(int n, Prepare prepare) {
    return runInChild([n, prepare] {
        prepare();
        const std::size_t before = heapInUse();
        const int count = BENCHMARK_SIEVE(n);
        return count == 0 && releasedItsArray(before, heapInUse(), n) ? 0 : 2;
    });
}

// Leaves the process less than 1 GiB of address space: through a limit where the kernel
// applies it, and by taking a 32-bit address space in blocks where it does not (qemu-user
// ignores RLIMIT_AS so as not to starve the emulator; a 64-bit guest runs with 768 MiB of
// address space, QEMU_RESERVED_VA in the suite). AddressSanitizer cannot run under such a
// limit; its build caps single allocations instead (max_allocation_size_mb in ASAN_OPTIONS).
void leaveLessThanOneGibibyte() {
    if (BENCHMARK_TESTS_SANITIZED) {
        return;
    }
    constexpr rlim_t limit = rlim_t{512} << 20;
    const rlimit addressSpace{limit, limit};
    setrlimit(RLIMIT_AS, &addressSpace);
    constexpr std::size_t block = std::size_t{64} << 20;
    void* last = nullptr;
    for (int i = 0; i < 64; ++i) {
        void* taken = std::malloc(block);
        if (taken == nullptr) {
            break;
        }
        last = taken;
    }
    std::free(last);  // room for the small allocations of output
}

TEST(Sieve, CountsThePrimesUpToN) {
    for (const PrimeCount& known : smallPrimeCounts) {
        EXPECT_EQ(BENCHMARK_SIEVE(known.n), known.count) << "n = " << known.n;
    }
    EXPECT_EQ(BENCHMARK_SIEVE(1000000), 78498);
    EXPECT_EQ(BENCHMARK_SIEVE(10000000), 664579);
}

TEST(Sieve, AgreesWithTrialDivision) {
    for (int n = -3; n <= 600; ++n) {
        EXPECT_EQ(BENCHMARK_SIEVE(n), findPrimes(n)) << "n = " << n;
    }
    for (const int n : {1021, 1024, 4095, 4096, 4099, 9973}) {
        EXPECT_EQ(BENCHMARK_SIEVE(n), findPrimes(n)) << "n = " << n;
    }
}

TEST(Sieve, ReleasesItsArray) {
    // Arrays larger than the thread cache's blocks, which mallinfo2 counts as in use when freed.
    for (const int n : {2000, 100000, 1 << 22}) {
        const std::size_t before = heapInUse();
        BENCHMARK_SIEVE(n);
        const std::size_t after = heapInUse();
        EXPECT_TRUE(releasedItsArray(before, after, n)) << "n = " << n << ": " << before << " -> " << after;
    }
}

TEST(Sieve, RefusesMoreThanTwoToTheThirtyWithoutAllocating) {
    for (const int n : {sieveLimit + 1, INT_MAX}) {
        SCOPED_TRACE(n);
        expectSame(sieveInChild(n, [] {}), tooBig);
    }
}

// AddressSanitizer notes the allocation it refused on standard error; that line is not the
// program's.
std::string withoutAllocatorNotice(std::string err) {
    const std::size_t notice = err.find("WARNING: AddressSanitizer failed to allocate");
    if (notice != std::string::npos) {
        const std::size_t lineStart = err.rfind('\n', notice);
        const std::size_t begin = lineStart == std::string::npos ? 0 : lineStart + 1;
        err.erase(begin, err.find('\n', notice) + 1 - begin);
    }
    return err;
}

TEST(Sieve, AcceptsTwoToTheThirtyAndReportsAFailedAllocation) {
    ChildResult result = sieveInChild(sieveLimit, leaveLessThanOneGibibyte);
    result.err = withoutAllocatorNotice(result.err);
    expectSame(result, noMemory);
}

}  // namespace
