#!/usr/bin/env python3
"""Checks that an executable's findPrimes performs exactly the specified divisibility tests.

The number of tests, T(n), is computed from a smallest-prime-factor sieve, independently of
the kernel (bench/trial_division.py). The executable then runs under qemu-user, one
instruction per translation block, logging each execution of findPrimes' divide sites: divide
instructions, or calls of the C runtime's division helpers where the CPU has no divide
instruction. Their sum must be T(n),
or T(n) - (n - 2) where the compiler turned the test against 2 into a parity test.

    work_count.py --objdump OBJDUMP [--n N] [--expect-reject] -- EMULATOR [ARGS...] EXECUTABLE
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from trial_division import divisibility_tests  # noqa: E402

DIVIDE_INSTRUCTIONS = {"div", "idiv", "divl", "idivl", "sdiv", "udiv"}
DIVISION_HELPERS = {"__aeabi_idivmod", "__aeabi_idiv", "__aeabi_uidivmod", "__aeabi_uidiv",
                    "__divsi3", "__modsi3", "__udivsi3", "__umodsi3"}


def divide_sites(objdump, executable):
    """Addresses of findPrimes' divide instructions and division helper calls."""
    listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", "--disassemble=findPrimes", executable],
                             capture_output=True, text=True, check=True).stdout
    body = listing.split("<findPrimes>:\n", 1)[1].split("\n\n", 1)[0]
    sites = []
    for line in body.splitlines():
        match = re.match(r"\s*([0-9a-f]+):\s+(\S+)\s*(.*)", line)
        if not match:
            continue
        address, mnemonic, operands = match.groups()
        mnemonic = mnemonic.split(".")[0]  # Thumb-2 width suffixes
        callee = re.search(r"<([^>+]+)>", operands)
        if mnemonic in DIVIDE_INSTRUCTIONS or (
                mnemonic in {"bl", "blx", "call"} and callee and callee.group(1) in DIVISION_HELPERS):
            sites.append(int(address, 16))
    return sites


def count_executions(command, n, sites):
    """Runs the command under instrumentation; returns its stdout and the site executions."""
    with tempfile.TemporaryDirectory() as scratch:
        log = os.path.join(scratch, "exec.log")
        emulator, executable = command[:-1], command[-1]
        ranges = ",".join("0x%x+1" % site for site in sites)
        run = subprocess.run(emulator + ["-singlestep", "-d", "exec,nochain", "-dfilter", ranges, "-D", log,
                                         executable, str(n)], capture_output=True, text=True, timeout=300)
        if run.returncode != 0:
            sys.exit("the executable failed (status %d): %s" % (run.returncode, run.stderr))
        executed = 0
        wanted = set(sites)
        with open(log) as lines:
            for line in lines:
                match = re.search(r"\[[0-9a-f]+/([0-9a-f]+)/", line)
                if match and int(match.group(1), 16) in wanted:
                    executed += 1
        return run.stdout, executed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--n", type=int, default=1000)
    parser.add_argument("--expect-reject", action="store_true",
                        help="pass only if the kernel is found to do other work than specified")
    parser.add_argument("command", nargs="+", help="qemu-user with its arguments, then the executable")
    options = parser.parse_args()
    if not os.path.basename(options.command[0]).startswith("qemu-"):
        sys.exit("the command must start with a qemu-user emulator, not %s" % options.command[0])

    n = options.n
    total, primes = divisibility_tests(n)
    allowed = {total: "every test a division", total - (n - 2): "the test against 2 as a parity test"}
    sites = divide_sites(options.objdump, options.command[-1])
    print("findPrimes divide sites: %s" % (", ".join("0x%x" % s for s in sites) or "none"))
    out, executed = count_executions(options.command, n, sites) if sites else ("", 0)
    print(out, end="")
    if not out.endswith("\n%d prime numbers were found between 2 and %d\n" % (primes, n)):
        print("wrong or missing count line")
        return 1
    print("n = %d: T(n) = %d; divisions executed: %d" % (n, total, executed))

    honest = executed in allowed
    print("the kernel does the specified work (%s)" % allowed[executed] if honest else
          "the kernel does NOT do the specified work: %d divisions, expected %s" %
          (executed, " or ".join(str(a) for a in allowed)))
    if options.expect_reject:
        return 0 if not honest else 1
    return 0 if honest else 1


if __name__ == "__main__":
    sys.exit(main())
