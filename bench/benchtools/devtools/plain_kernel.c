/* The benchmark's algorithm as plain C: the reference that kernel_overhead holds the
   deliverable against. Same output lines, same clock. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        return 1;
    }
    int n = atoi(argv[1]);
    clock_t start = clock();
    int count = 0;
    for (int i = 2; i <= n; i++) {
        int j = 2;
        while (j < i && i % j != 0) {
            j++;
        }
        if (j == i) {
            count++;
        }
    }
    clock_t end = clock();
    printf("Elapsed: %6.3fs\n", (double)(end - start) / 1000000.0);
    printf("%d prime numbers were found between 2 and %d\n", count, n);
    return 0;
}
