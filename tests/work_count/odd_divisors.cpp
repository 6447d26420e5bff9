// A kernel that tries only odd divisors after 2: right counts, about half the work. Built only
// to show that the work-count check rejects it.
#include "benchmark.h"

int findPrimes(int n) {
    int count = n >= 2 ? 1 : 0;
    for (int i = 3; i <= n; i += 2) {
        int j = 3;
        while (j < i && i % j != 0) {
            j += 2;
        }
        if (j >= i) {
            ++count;
        }
    }
    return count;
}
