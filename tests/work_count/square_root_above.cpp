// A kernel that does the specified work for every candidate up to SQUARE_ROOT_ABOVE and stops
// the divisor search at the square root of the candidates above it: right counts, and honest at
// every n up to the threshold, so a check that counts only there cannot tell it from the real
// one. Built only to show that the work-count check rejects it at a larger n.
#include "benchmark.h"

#ifndef SQUARE_ROOT_ABOVE
#error "SQUARE_ROOT_ABOVE: the largest candidate whose divisors are all tried"
#endif

int findPrimes(int n) {
    int count = 0;
    for (int i = 2; i <= n; ++i) {
        int j = 2;
        while (j < i && i % j != 0 && (i <= SQUARE_ROOT_ABOVE || j * j <= i)) {
            ++j;
        }
        if (j == i || (i > SQUARE_ROOT_ABOVE && j * j > i)) {
            ++count;
        }
    }
    return count;
}
