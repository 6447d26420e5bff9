"""The amount of work that the benchmark's kernel is specified to do.

Trial division of every candidate i = 2..n by j = 2, 3, ... until j divides i or j reaches i
costs p - 2 divisibility tests for a prime p and q - 1 for a composite whose smallest prime
factor is q. The counts come from a smallest-prime-factor sieve, never from the kernel.
"""

import array


def divisibility_tests(n):
    """Returns T(n), the tests performed for the candidates 2..n, and the number of primes."""
    smallest = array.array("i", range(n + 1))  # 4 bytes a number
    for p in range(2, int(n ** 0.5) + 1):
        if smallest[p] == p:
            for k in range(p * p, n + 1, p):
                if smallest[k] == k:
                    smallest[k] = p
    tests = primes = 0
    for i in range(2, n + 1):
        if smallest[i] == i:
            tests += i - 2
            primes += 1
        else:
            tests += smallest[i] - 1
    return tests, primes
