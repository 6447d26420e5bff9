// A kernel that stops the divisor search at the square root of i: right counts, far less
// work. Built only to show that the work-count check rejects it.
#include "benchmark.h"

int findPrimes(int n) {
    int count = 0;
    for (int i = 2; i <= n; ++i) {
        int j = 2;
        while (j * j <= i && i % j != 0) {
            ++j;
        }
        if (j * j > i) {
            ++count;
        }
    }
    return count;
}
