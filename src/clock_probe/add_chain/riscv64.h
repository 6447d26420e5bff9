// The clock probe's add chain on RV64GC: ADD rd, rd, rs2 (which the assembler may write as the
// compressed C.ADD: the same operation).
//
// The one-cycle assumption: the SiFive U54 Manual (the RV64GC core of the baseline, "Execution
// Pipeline") describes a single-issue five-stage pipeline, fully bypassed so that most
// instructions, integer arithmetic among them, have a result latency of one cycle. Other RISC-V
// cores were not checked.
#ifndef BENCHMARK_ADD_CHAIN_RISCV64_H
#define BENCHMARK_ADD_CHAIN_RISCV64_H

namespace addchain {

constexpr const char* kIsa = "riscv64";
constexpr const char* kAssumption = "confirmed";
constexpr const char* kSource = "sifive-u54-manual";

}  // namespace addchain

// The chain's add, %[one] added to %[sum], and the count down of %[rounds] to 0 that ends a
// round, for the clock probe's addChain.
#define BENCHMARK_ADD_CHAIN_ADD "add %[sum], %[sum], %[one]"
#define BENCHMARK_ADD_CHAIN_COUNT_DOWN "addi %[rounds], %[rounds], -1\n\tbnez %[rounds], 1b"

#endif
