#include <cstdint>
#include <cstdio>

#include "benchmark.h"
#include "processor_time.h"

#ifndef BENCHMARK_BUILD_INFO
#define BENCHMARK_BUILD_INFO "benchmark (build not recorded)"
#endif

namespace {

// How this executable was built, readable without running it: readelf -p .benchmark.build
[[gnu::used, gnu::section(".benchmark.build")]] const char buildInfo[] = BENCHMARK_BUILD_INFO;

void printUsage(const char* programName) {
    std::puts("Quick and dirty single thread CPU benchmark - by Vardel");
    std::puts("Usage: ");
    std::puts("        Pass an argument up to which prime numbers will be searched with");
    std::puts("        an inefficient algorithm, useful to compare the single thread performance");
    std::puts("        of the CPU");
    std::puts("Example: ");
#if BENCHMARK_CLASSIC_EDITION
    std::printf("        time %s 304500\n", programName);
#else
    std::printf("        %s 304500\n", programName);
#endif
    std::puts("Notes: ");
    std::puts("        Searching up to 304500 takes almost exactly 10 seconds (9.7s) on an Intel i7 "
              "4770K @ 3.5GHz");
    std::puts("        with benchmark compiled without optimizations using GCC, and 8.85s with -O3.");
#if !BENCHMARK_CLASSIC_EDITION
    std::puts("        C: it takes 8.075s using GCC 4.8.4 with flags -static -O2 -funroll-loops.");
    std::puts("        C: it takes 8.846s using GCC 4.8.4 with flag -O3 (best time so far with -O3).");
#endif
    std::puts("");
}

// Reads the upper bound from text into n; returns whether it is accepted.
bool readUpperBound(const char* text, int* n) {
#if BENCHMARK_CLASSIC_EDITION
    // Leading white space and a sign are accepted, anything after the digits is ignored.
    // NOLINTNEXTLINE(cert-err34-c): the classic edition's reading is "%d", whatever follows.
    return std::sscanf(text, "%d", n) > 0 && *n > 1;
#else
    int ok = 0;
    *n = parseInt(text, 0, &ok);
    return ok != 0 && *n > 1;
#endif
}

// Ends a run that wrote to standard output: what could not be written (a full device, a
// closed stream) is a failure, not a result, so the status becomes 1 and the reason is named.
int finishOutput(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::perror("ERROR: could not write to standard output");
        return 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        // A program started with an empty argument vector has no name to show.
        printUsage(argv[0] != nullptr ? argv[0] : "benchmark");
        return finishOutput(1);
    }
    int n = 0;
    if (!readUpperBound(argv[1], &n)) {
        // NOLINTNEXTLINE(cert-err33-c): a failed report has nowhere else to go.
        std::fprintf(stderr, "ERROR: Argument '%s' not valid.\n", argv[1]);
        return 1;
    }
    // Only the counting lies between the two readings.
    const std::int64_t start = processorTime();
    const int count = findPrimes(n);
    const std::int64_t end = processorTime();
    std::printf("Elapsed: %6.3fs\n", elapsedSeconds(start, end));
    std::printf("%d prime numbers were found between 2 and %d\n", count, n);
    return finishOutput(0);
}
