// The clock probe's add chain on AArch64: ADD Xd, Xd, Xm (shifted register form, no shift).
//
// The one-cycle assumption: Arm's Software Optimization Guides give "ALU, basic" (ADD, SUB,
// logical operations without a shift) an execution latency of 1 on the Cortex-A57, A72, A76 and
// later cores and the Neoverse cores; the in-order Cortex-A53 of the baseline forwards a basic
// ALU result to the next basic ALU operation in the following cycle too (F. Giesen's published
// Cortex-A53 latency tests). The operand is a register.
#ifndef BENCHMARK_ADD_CHAIN_AARCH64_H
#define BENCHMARK_ADD_CHAIN_AARCH64_H

namespace addchain {

constexpr const char* kIsa = "aarch64";
constexpr const char* kAssumption = "confirmed";
constexpr const char* kSource = "arm-software-optimization-guides";

}  // namespace addchain

// The chain's add, %[one] added to %[sum], and the count down of %[rounds] to 0 that ends a
// round, for the clock probe's addChain.
#define BENCHMARK_ADD_CHAIN_ADD "add %[sum], %[sum], %[one]"
#define BENCHMARK_ADD_CHAIN_COUNT_DOWN "subs %[rounds], %[rounds], #1\n\tb.ne 1b"

#endif
