// The clock probe's add chain on 32-bit ARM, in ARM (armel, ARMv5T) or Thumb-2 (armhf, ARMv7-A)
// state as the compiler builds: ADD Rd, Rd, Rm, no shift, flags left alone.
//
// The one-cycle assumption: Arm's cycle timing tables give a data processing instruction without
// a shift a result latency of one cycle, so that dependent adds issue back to back (ARM1176JZF-S
// Technical Reference Manual, DDI 0301, "Cycle Timings and Interlock Behavior": "ADD
// instructions take one cycle and have a result latency of one"; the Cortex-R4 manual, DDI 0363,
// says the same). Those tables cover the ARMv6 cores the armel deliverable also runs on; for the
// ARMv5 cores of its baseline (ARM926EJ-S, XScale) and for the ARMv7-A cores (Cortex-A7, A8, A9,
// A15) no such table was checked, so the assumption is marked unconfirmed there.
#ifndef BENCHMARK_ADD_CHAIN_ARM_H
#define BENCHMARK_ADD_CHAIN_ARM_H

namespace addchain {

#if __ARM_ARCH >= 7
constexpr const char* kIsa = "armv7";
#else
constexpr const char* kIsa = "armv5";
#endif
constexpr const char* kAssumption = "unconfirmed";
constexpr const char* kSource = "arm-cycle-timing-tables";

}  // namespace addchain

// The chain's add, %[one] added to %[sum], and the count down of %[rounds] to 0 that ends a
// round, for the clock probe's addChain.
#define BENCHMARK_ADD_CHAIN_ADD "add %[sum], %[sum], %[one]"
#define BENCHMARK_ADD_CHAIN_COUNT_DOWN "subs %[rounds], %[rounds], #1\n\tbne 1b"

#endif
