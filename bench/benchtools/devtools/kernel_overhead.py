"""Holds the x86-64 deliverable against plain C of the same algorithm.

Builds plain_kernel.c (beside this file) with the C compiler and the flags of the deliverable's
CMake build, runs the two alternately (the order flipping every round, so that drift hits both
alike) and reports the ratio of their median processor times. The kernel sits on the integer
divider's throughput, so the deliverable cannot be faster without changing the work; it must not
be slower either.

The build is build/x86_64 (cmake --preset x86_64) or, failing that, build/setup/x86_64 (./setup),
unless --build names another. Ctrl-C exits 130 and leaves nothing behind.

    bench/kernel_overhead [--build build/x86_64] [-n 150000] [-k 9]
    (python3 -m benchtools kernel-overhead ...)
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

from .. import cli, tree
from ..limits import N_MIN, N_MAX, K_MIN, K_MAX

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = tree.TOP

# Where the x86-64 deliverable's build is found when none is named: the preset's own folder,
# then the one ./setup builds into.
DEFAULT_BUILDS = [os.path.join(ROOT, "build", "x86_64"), os.path.join(ROOT, "build", "setup", "x86_64")]
HOW_TO_BUILD = "run ./setup first, or: cmake --preset x86_64 && cmake --build build/x86_64"


class Unusable(Exception):
    """The comparison cannot be made; the message says why and what to do."""


def cache_path(build):
    return os.path.join(build, "CMakeCache.txt")


def find_build(named):
    """The build folder to use: the one named, or the first default that holds a CMake build."""
    if named is not None:
        if not os.path.isfile(cache_path(named)):
            raise Unusable("%s is not a CMake build folder (it has no CMakeCache.txt); %s" % (named, HOW_TO_BUILD))
        return named
    for build in DEFAULT_BUILDS:
        if os.path.isfile(cache_path(build)):
            return build
    raise Unusable("no x86_64 build: neither %s nor %s in %s holds one; %s" % (
        *(os.path.relpath(build, ROOT) for build in DEFAULT_BUILDS), ROOT, HOW_TO_BUILD))


def cache_entries(build):
    entries = {}
    try:
        with open(cache_path(build), errors="replace") as cache:
            for line in cache:
                match = re.match(r"([A-Za-z0-9_]+):[A-Z]+=(.*)", line.rstrip("\n"))
                if match:
                    entries[match.group(1)] = match.group(2)
    except OSError as error:
        raise Unusable("cannot read %s: %s" % (cache_path(build), error.strerror)) from None
    return entries


def deliverable_of(build, cache):
    if "BENCHMARK_DELIVERABLE_DIR" not in cache or "BENCHMARK_DELIVERABLE" not in cache:
        raise Unusable("%s is not a build of the benchmark (its cache names no deliverable)" % build)
    program = os.path.join(cache["BENCHMARK_DELIVERABLE_DIR"], "benchmark-" + cache["BENCHMARK_DELIVERABLE"])
    if not os.path.isfile(program):
        raise Unusable("%s is missing: cmake --build %s" % (program, build))
    return program


def c_compiler(cache):
    """The build's C compiler, or the system's where the build names none (it builds only C++)."""
    compiler = cache.get("CMAKE_C_COMPILER") or shutil.which("cc") or shutil.which("gcc")
    if not compiler:
        raise Unusable("no C compiler: the build names none, and neither cc nor gcc is on the PATH")
    return compiler


def elapsed(program, n):
    """The processor time and count line of one run."""
    result = subprocess.run([program, str(n)], capture_output=True, text=True)
    match = re.fullmatch(r"Elapsed: *([0-9.]+)s\n(.*)\n", result.stdout)
    if result.returncode != 0 or match is None:
        raise Unusable("%s %d failed (status %d): %r" % (program, n, result.returncode, result.stdout + result.stderr))
    return float(match.group(1)), match.group(2)


def measure(deliverable, plain, n, k):
    """Runs the two alternately; returns each one's times."""
    times = {deliverable: [], plain: []}
    results = set()
    for round_number in range(k):
        order = [deliverable, plain] if round_number % 2 == 0 else [plain, deliverable]
        for program in order:
            seconds, result = elapsed(program, n)
            times[program].append(seconds)
            results.add(result)
        print("round %d/%d: deliverable %.3f s, plain C %.3f s" %
              (round_number + 1, k, times[deliverable][-1], times[plain][-1]), file=sys.stderr)
    if len(results) != 1:
        raise Unusable("the two programs disagree on the count: %s" % sorted(results))
    return times[deliverable], times[plain]


def overhead(options):
    build = find_build(options.build)
    cache = cache_entries(build)
    build_type = cache.get("CMAKE_BUILD_TYPE", "Release").upper()
    flags = (cache.get("CMAKE_CXX_FLAGS", "") + " " + cache.get("CMAKE_CXX_FLAGS_" + build_type, "")).split()
    flags += ["-static"] if cache.get("BENCHMARK_STATIC", "ON") == "ON" else []
    deliverable = deliverable_of(build, cache)
    scratch = tempfile.mkdtemp(prefix="kernel-overhead-")
    try:
        plain = os.path.join(scratch, "plain_kernel")
        compile_command = [c_compiler(cache), *flags, os.path.join(HERE, "plain_kernel.c"), "-o", plain]
        print("plain C: " + " ".join(compile_command))
        try:
            compiled = subprocess.run(compile_command).returncode
        except OSError as error:
            raise Unusable("cannot run %s: %s" % (compile_command[0], error.strerror)) from None
        if compiled != 0:
            raise Unusable("plain C did not build (status %d)" % compiled)
        ours, theirs = measure(deliverable, plain, options.n, options.k)
    finally:
        with cli.uninterrupted():  # the scratch folder goes whole, even on a second Ctrl-C
            shutil.rmtree(scratch, ignore_errors=True)
    if min(statistics.median(ours), statistics.median(theirs)) <= 0:
        raise Unusable("n = %d is too small to time: a median is 0.000 s; choose a larger n" % options.n)
    print("n = %d, %d runs each: deliverable median %.3f s, plain C median %.3f s, ratio %.3f" %
          (options.n, options.k, statistics.median(ours), statistics.median(theirs),
           statistics.median(ours) / statistics.median(theirs)))


def main():
    parser = argparse.ArgumentParser(prog="kernel_overhead", description=__doc__.splitlines()[0])
    parser.add_argument("--build", help="the deliverable's CMake build folder (default: %s)" %
                        " or ".join(os.path.relpath(b, ROOT) for b in DEFAULT_BUILDS))
    parser.add_argument("-n", type=cli.integer_in("n", N_MIN, N_MAX), default=150000,
                        help="upper bound, from %d to %d" % (N_MIN, N_MAX))
    parser.add_argument("-k", type=cli.integer_in("k", K_MIN, K_MAX), default=9,
                        help="runs of each, from %d to %d" % (K_MIN, K_MAX))
    options = parser.parse_args()
    try:
        overhead(options)
    except Unusable as error:
        print("kernel_overhead: %s" % error, file=sys.stderr)
        return 1
    return 0


def run():
    cli.run("kernel_overhead", main)
