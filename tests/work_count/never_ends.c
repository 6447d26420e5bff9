/*
 * A kernel that never ends, for work_count.py's time limit: findPrimes divides on and on, so
 * that the emulator's log never stops, as a broken loop would; built with -DWRITES it also
 * writes a line at every division, so that standard output never stops either.
 */
#include <stdio.h>
#include <stdlib.h>

__attribute__((noinline)) int findPrimes(int n) {
    volatile unsigned sink = 0;
    for (unsigned i = 3;; i++) {
        sink += i % (unsigned)n;
#ifdef WRITES
        printf("%u\n", sink);
#endif
    }
}

int main(int argc, char **argv) {
    printf("%d\n", findPrimes(argc > 1 ? atoi(argv[1]) : 2));
    return 0;
}
