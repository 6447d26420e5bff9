// clock_probe: the clock of the CPU it runs on, measured as a chain of dependent one-cycle integer
// adds executes, where neither cpufreq nor /proc/cpuinfo says it (docs: man/clock_probe.1).
//
// It pins itself to the CPU it starts on (within the affinity it is given: taskset -c N picks the
// CPU), times a chain of 64 dependent adds and one of 128, each repeated the same number of
// rounds, and divides the extra adds of the longer chain by the extra time it took: the loop
// around the chains, the calls and the clock's own readings are the same in both and cancel. The
// chains are in each instruction set's assembly (add_chain/), so no compiler can fold them. Each
// length runs several times, alternately, and the shortest time of each is taken: a run can only
// be slowed by what else happens on the machine, never sped up.
//
// It prints one line of key=value fields (C locale, no spaces in a value), exit status 0; a
// measurement that cannot be made is named on stderr, status 1; a bad argument, status 2.
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#if defined(__x86_64__)
#include "add_chain/x86_64.h"
#elif defined(__i386__)
#include "add_chain/i386.h"
#elif defined(__arm__)
#include "add_chain/arm.h"
#elif defined(__aarch64__)
#include "add_chain/aarch64.h"
#elif defined(__riscv) && __riscv_xlen == 64
#include "add_chain/riscv64.h"
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
#include "add_chain/ppc64le.h"
#elif defined(__s390x__)
#include "add_chain/s390x.h"
#else
#error "clock_probe has no add chain for this instruction set (src/clock_probe/add_chain/)"
#endif
#ifndef BENCHMARK_ADD_CHAIN_ROUNDS
#define BENCHMARK_ADD_CHAIN_ROUNDS "+r"
#endif
#ifndef BENCHMARK_ADD_CHAIN_COUNT
#define BENCHMARK_ADD_CHAIN_COUNT "%c[adds]"
#endif

namespace {

// rounds times a chain of `adds` dependent adds of one, each add's result the next one's
// operand, unrolled by the assembler (.rept), so that no compiler can see, fold or reorder it;
// the loop's own instructions are the same for every length. Returns adds * rounds, which the
// caller checks. A function of its own, never inlined, so that its listing shows the chain.
template <unsigned long adds>
[[gnu::noinline]] unsigned long addChain(unsigned long rounds) {
    unsigned long sum = 0;
    const unsigned long one = 1;
    __asm__ volatile("1:\n\t"
                     ".rept " BENCHMARK_ADD_CHAIN_COUNT "\n\t" BENCHMARK_ADD_CHAIN_ADD "\n\t"
                     ".endr\n\t" BENCHMARK_ADD_CHAIN_COUNT_DOWN
                     : [sum] "+r"(sum), [rounds] BENCHMARK_ADD_CHAIN_ROUNDS(rounds)
                     : [one] "r"(one), [adds] "i"(adds)
                     : "cc");
    return sum;
}

constexpr unsigned long kShortAdds = 64;
constexpr unsigned long kLongAdds = 128;
// Runs of each length, alternately; the shortest of each is taken.
constexpr int kRuns = 9;
// The rounds are doubled until a run of the short chain takes this long, in nanoseconds: long
// against the clock's resolution and a system call's cost, short enough that the whole
// measurement takes a fraction of a second natively.
constexpr long long kRunNs = 5000000;
// 128 adds a round at most 2^24 rounds: the sum, 2^31, fits the unsigned long of every ISA.
constexpr unsigned long kMaxRounds = 1UL << 24;
constexpr unsigned long kFirstRounds = 1024;
constexpr long long kNsPerSecond = 1000000000;

void printUsage(std::FILE* to) {
    // NOLINTBEGIN(cert-err33-c): a usage text that cannot be written has nowhere else to go.
    std::fputs(
        "usage: clock_probe [-h]\n"
        "\n"
        "Measures the clock of the CPU it runs on, pinned to it (taskset -c CPU clock_probe picks\n"
        "one), by timing chains of dependent integer adds of two lengths in the processor time of\n"
        "this process and dividing the extra adds of the longer by its extra time, assuming one\n"
        "add a cycle. Prints one line of key=value fields:\n"
        "\n"
        "  clock_mhz   the clock, in MHz: the adds the longer chain adds per microsecond\n"
        "  figure      clock (the assumption holds for every core of this ISA and it ran natively),\n"
        "              estimate (the assumption is not confirmed for every core of this ISA, or\n"
        "              whether it ran natively is unknown), or emulated (it ran under an emulator\n"
        "              such as qemu-user: the figure is the emulator's speed, no machine's clock)\n"
        "  isa         the instruction set of the chain\n"
        "  cpu         the CPU it ran on\n"
        "  adds        the adds of the longer chain beyond the shorter's, in each timed run\n"
        "  runs        the runs of each chain; the shortest of each is taken\n"
        "  timer       process-cpu-time (CLOCK_PROCESS_CPUTIME_ID)\n"
        "  assumed     one-cycle-add: a dependent register add takes one cycle\n"
        "  assumption  confirmed, not-on-all-cores or unconfirmed, for this ISA\n"
        "  source      where the assumption comes from (man clock_probe names each)\n"
        "  emulated    yes, no or unknown\n"
        "\n"
        "Exit status: 0 measured, 1 the measurement could not be made (said on stderr), 2 a bad\n"
        "argument.\n"
        "\n"
        "  -h, --help  this help\n",
        to);
    // NOLINTEND(cert-err33-c)
}

// The argument as shown in a message: each control character as ?, so that it is one line
// that a terminal cannot be made to obey.
void printShown(std::FILE* to, const char* text) {
    for (const char* at = text; *at != '\0'; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        // NOLINTNEXTLINE(cert-err33-c): as above.
        std::fputc(byte < 0x20 || byte == 0x7f ? '?' : byte, to);
    }
}

// The processor time this process has used, in nanoseconds; -1 where the clock fails. This
// clock, not CLOCK_MONOTONIC, since it advances only while this process runs: another process
// that takes the CPU in the middle of a run does not lengthen it. It counts in nanoseconds on
// Linux; its reading is a system call, the same in both chains' runs, so the difference cancels
// it. (Time a hypervisor takes from a virtual CPU counts on either clock: the shortest of the
// runs leaves it out where it came in bursts.)
long long processorNs() {
    timespec now{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) {
        return -1;
    }
    return static_cast<long long>(now.tv_sec) * kNsPerSecond + static_cast<long long>(now.tv_nsec);
}

// The processor time of one run of the chain of `adds` adds over `rounds` rounds, in
// nanoseconds; -1 where the clock fails or the chain's sum is not adds * rounds (a chain that
// did not run as written).
template <unsigned long adds>
long long timeChain(unsigned long rounds) {
    const long long start = processorNs();
    const unsigned long sum = addChain<adds>(rounds);
    const long long end = processorNs();
    if (start < 0 || end < start || sum != adds * rounds) {
        return -1;
    }
    return end - start;
}

// The most CPUs a Linux machine numbers (NR_CPUS is at most 8192), so that an affinity mask of
// this size holds every CPU a process may be allowed.
constexpr unsigned long kCpusMax = 8192;

// The CPU to pin this process to, of those its affinity (set, of size bytes) allows: the one
// sched_getcpu says it runs on where the affinity allows that CPU, else the first it allows; -1
// where it allows none. An emulator may answer sched_getcpu for itself (qemu-user 10 answers 0
// on any CPU), so that a process allowed one CPU alone (taskset -c N) is thus on that CPU.
int allowedCpu(const cpu_set_t* set, std::size_t size) {
    const int running = sched_getcpu();
    if (running >= 0 && static_cast<unsigned long>(running) < kCpusMax &&
        CPU_ISSET_S(static_cast<std::size_t>(running), size, set)) {
        return running;
    }
    for (unsigned long each = 0; each < kCpusMax; ++each) {
        if (CPU_ISSET_S(each, size, set)) {
            return static_cast<int>(each);
        }
    }
    return -1;
}

// Pins this process to the CPU it runs on (allowedCpu's); returns that CPU, or -1 where it
// cannot be pinned.
int pinToCurrentCpu() {
    cpu_set_t* set = CPU_ALLOC(kCpusMax);
    if (set == nullptr) {
        return -1;
    }
    const std::size_t size = CPU_ALLOC_SIZE(kCpusMax);
    CPU_ZERO_S(size, set);
    int cpu = sched_getaffinity(0, size, set) == 0 ? allowedCpu(set, size) : -1;
    if (cpu >= 0) {
        CPU_ZERO_S(size, set);
        CPU_SET_S(static_cast<std::size_t>(cpu), size, set);
        if (sched_setaffinity(0, size, set) != 0) {
            cpu = -1;
        }
    }
    CPU_FREE(set);
    return cpu;
}

// Whether this process runs under an emulator: "yes", "no" or "unknown". qemu-user answers for
// the guest's /proc/self/exe with the guest program, while the kernel's /proc/thread-self/exe,
// which qemu passes through, names the program the kernel runs, the emulator; natively both name
// this program. Without /proc it cannot be told.
const char* emulation() {
    constexpr std::size_t kPathBytes = 4096;
    char self[kPathBytes];
    char thread[kPathBytes];
    const ssize_t selfBytes = readlink("/proc/self/exe", self, kPathBytes);
    const ssize_t threadBytes = readlink("/proc/thread-self/exe", thread, kPathBytes);
    if (selfBytes < 0 || threadBytes < 0) {
        return "unknown";
    }
    const bool same = selfBytes == threadBytes &&
                      std::memcmp(self, thread, static_cast<std::size_t>(selfBytes)) == 0;
    return same ? "no" : "yes";
}

// What the figure is: a clock only where the assumption holds for the ISA and it ran natively.
const char* figureKind(const char* emulated) {
    if (std::strcmp(emulated, "yes") == 0) {
        return "emulated";
    }
    if (std::strcmp(emulated, "no") == 0 && std::strcmp(addchain::kAssumption, "confirmed") == 0) {
        return "clock";
    }
    return "estimate";
}

// Says why the measurement failed; returns the status for it.
int failure(const char* why) {
    // NOLINTNEXTLINE(cert-err33-c): a failure's report has nowhere else to go.
    std::fprintf(stderr, "clock_probe: %s\n", why);
    return 1;
}

int measure() {
    const int cpu = pinToCurrentCpu();
    if (cpu < 0) {
        return failure("cannot pin this process to a CPU it may run on (sched_getaffinity, sched_setaffinity)");
    }
    unsigned long rounds = kFirstRounds;
    for (;;) {
        const long long took = timeChain<kShortAdds>(rounds);
        if (took < 0) {
            return failure("the processor-time clock failed, or the add chain did not add up");
        }
        if (took >= kRunNs || rounds >= kMaxRounds) {
            break;
        }
        rounds *= 2;
    }
    long long shortest = -1;
    long long longest = -1;  // the shortest run of the long chain
    for (int run = 0; run < kRuns; ++run) {
        const long long shortRun = timeChain<kShortAdds>(rounds);
        const long long longRun = timeChain<kLongAdds>(rounds);
        if (shortRun < 0 || longRun < 0) {
            return failure("the processor-time clock failed, or the add chain did not add up");
        }
        shortest = shortest < 0 || shortRun < shortest ? shortRun : shortest;
        longest = longest < 0 || longRun < longest ? longRun : longest;
    }
    if (longest <= shortest) {
        return failure("the longer add chain took no longer than the shorter: no figure (is the "
                       "processor-time clock coarse here?)");
    }
    const unsigned long extraAdds = (kLongAdds - kShortAdds) * rounds;
    const long long extraNs = longest - shortest;
    // Adds per microsecond, rounded: extraAdds * 1000 / extraNs.
    const long long mhz = (static_cast<long long>(extraAdds) * 1000 + extraNs / 2) / extraNs;
    const char* emulated = emulation();
    std::printf(
        "clock_mhz=%lld figure=%s isa=%s cpu=%d adds=%lu runs=%d timer=process-cpu-time "
        "assumed=one-cycle-add assumption=%s source=%s emulated=%s\n",
        mhz, figureKind(emulated), addchain::kIsa, cpu, extraAdds, kRuns, addchain::kAssumption,
        addchain::kSource, emulated);
    return 0;
}

// Ends a run that wrote to standard output: what could not be written is a failure.
int finishOutput(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::perror("clock_probe: could not write to standard output");
        return 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        printUsage(stdout);
        return finishOutput(0);
    }
    if (argc > 1) {
        // NOLINTBEGIN(cert-err33-c): a usage error's report has nowhere else to go.
        std::fputs("clock_probe: unknown argument '", stderr);
        printShown(stderr, argv[1]);
        std::fputs("'\n", stderr);
        // NOLINTEND(cert-err33-c)
        printUsage(stderr);
        return 2;
    }
    return finishOutput(measure());
}
