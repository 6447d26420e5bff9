// The clock probe's add chain on 64-bit IBM Z (the z196 baseline): AGR R1, R2.
//
// The one-cycle assumption is unconfirmed: IBM publishes no instruction latencies for the z196
// or its successors, and GCC's scheduling model of the z196 (gcc/config/s390/2817.md, from IBM)
// gives simple fixed-point instructions no latency at all, leaving them to the out-of-order
// core. The figure is marked as resting on an unconfirmed assumption.
#ifndef BENCHMARK_ADD_CHAIN_S390X_H
#define BENCHMARK_ADD_CHAIN_S390X_H

namespace addchain {

constexpr const char* kIsa = "s390x";
constexpr const char* kAssumption = "unconfirmed";
constexpr const char* kSource = "none-published";

}  // namespace addchain

// The chain's add, %[one] added to %[sum], and the count down of %[rounds] to 0 that ends a
// round, for the clock probe's addChain.
#define BENCHMARK_ADD_CHAIN_ADD "agr %[sum], %[one]"
#define BENCHMARK_ADD_CHAIN_COUNT_DOWN "brctg %[rounds], 1b"
// IBM Z's operand modifier c prints a byte, so the count is printed plainly: an immediate
// prints as a bare number there.
#define BENCHMARK_ADD_CHAIN_COUNT "%[adds]"

#endif
