// The clock probe's add chain on i386 (the i686 baseline): ADD r32, r32.
//
// The one-cycle assumption: Agner Fog's instruction tables (agner.org/optimize) give ADD r,r a
// latency of 1 on the P6 family (Pentium Pro, II, III, M), every later Intel core and every
// AMD core from the K7 on. It does not hold on the Pentium 4 before Prescott (Willamette,
// Northwood), whose double-speed ALU adds in half a cycle: there the figure is about twice the
// clock. The operand is a register, never an immediate.
#ifndef BENCHMARK_ADD_CHAIN_I386_H
#define BENCHMARK_ADD_CHAIN_I386_H

namespace addchain {

constexpr const char* kIsa = "i386";
constexpr const char* kAssumption = "not-on-all-cores";
constexpr const char* kSource = "agner-fog-instruction-tables";

}  // namespace addchain

// The chain's add, %[one] added to %[sum], and the count down of %[rounds] to 0 that ends a
// round, for the clock probe's addChain.
#define BENCHMARK_ADD_CHAIN_ADD "addl %[one], %[sum]"
#define BENCHMARK_ADD_CHAIN_COUNT_DOWN "decl %[rounds]\n\tjnz 1b"

#endif
