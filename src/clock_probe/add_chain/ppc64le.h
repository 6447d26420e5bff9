// The clock probe's add chain on 64-bit POWER (the POWER8 baseline): add RT, RT, RB.
//
// The one-cycle assumption holds on the POWER8 baseline, not after it. GCC's scheduling model of
// the POWER8 (gcc/config/rs6000/power8.md, from IBM) gives a fixed-point add a latency of one
// cycle; its POWER9 model (power9.md) gives "most ALU insns" two, as the POWER9 processor user's
// manual does for its execution slices. On a POWER9 or later core the figure is about half the
// clock.
#ifndef BENCHMARK_ADD_CHAIN_PPC64LE_H
#define BENCHMARK_ADD_CHAIN_PPC64LE_H

namespace addchain {

constexpr const char* kIsa = "ppc64le";
constexpr const char* kAssumption = "not-on-all-cores";
constexpr const char* kSource = "gcc-power8-power9-models";

}  // namespace addchain

// The chain's add, %[one] added to %[sum], and the count down of %[rounds] to 0 that ends a
// round, for the clock probe's addChain.
#define BENCHMARK_ADD_CHAIN_ADD "add %[sum], %[sum], %[one]"
#define BENCHMARK_ADD_CHAIN_COUNT_DOWN "addi %[rounds], %[rounds], -1\n\tcmpdi %[rounds], 0\n\tbne 1b"
// addi takes register 0 as the number 0: the count lives in any other register.
#define BENCHMARK_ADD_CHAIN_ROUNDS "+b"

#endif
