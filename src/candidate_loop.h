// The trial-division counter's loop over its candidates, apart from the test of each, so that
// its end at the int maximum can be tested without a full count.
#ifndef BENCHMARK_CANDIDATE_LOOP_H
#define BENCHMARK_CANDIDATE_LOOP_H

// Counts the candidates first, first + 1, ..., last (first <= last) for which isPrime holds.
// The end is tested before the increment, so that last = INT_MAX ends without i wrapping.
template <class IsPrime>
inline int countCandidates(int first, int last, IsPrime isPrime) {
    int count = 0;
    for (int i = first;; ++i) {
        if (isPrime(i)) {
            ++count;
        }
        if (i == last) {
            break;
        }
    }
    return count;
}

#endif
