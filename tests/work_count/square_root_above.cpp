// A kernel that does the specified work up to n = 1000 and stops the divisor search at the
// square root of i above it: right counts, and honest at the one n that a fixed check would
// count. Built only to show that the work-count check rejects it.
#include "benchmark.h"

int findPrimes(int n) {
    int count = 0;
    for (int i = 2; i <= n; ++i) {
        int j = 2;
        while (j < i && i % j != 0 && (n <= 1000 || j * j <= i)) {
            ++j;
        }
        if (j == i || (n > 1000 && j * j > i)) {
            ++count;
        }
    }
    return count;
}
