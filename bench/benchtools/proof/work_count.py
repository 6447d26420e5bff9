"""Checks that an executable's findPrimes performs exactly the specified divisibility tests.

The number of tests, T(n), is computed from a smallest-prime-factor sieve, independently of
the kernel (trial_division.py). The executable then runs under qemu-user, one instruction per
translation block, logging each execution of findPrimes' divide sites: divide instructions, or
calls of the C runtime's division helpers where the CPU has no divide instruction. Their sum
must be T(n), or T(n) - (n - 2) where the compiler turned the test against 2 into a parity test.

The work is counted at n = 1000 and at a second n drawn afresh on every run from a range well
above it, so that a kernel cannot do the specified work at the one n it knows will be checked.
With --full-n N it is counted at N itself, as users run it, where the emulator loads qemu TCG
plugins: the counting plugin (count_sites.c, built here with the host's C compiler) adds to a
counter at every execution of a site, at nearly the emulator's speed. Where plugins cannot be
loaded (qemu built without them, as Debian 13's, or no C compiler), it says so on stderr and
counts at the two small n instead, unless --require-full asks it to give up. A plugin built here
that such a qemu fails to load is no reason to count less: the work cannot be counted (status 2).

    bench/work_count.py --objdump GNU_OBJDUMP [--n N] [--second-n N] [--full-n N [--require-full]]
                        [--time-limit SECONDS] [--expect-reject] [--json] -- EMULATOR [ARGS...] EXECUTABLE
    (python3 -m benchtools work-count ...)

Each run under the emulator has a time limit (--time-limit; -h gives the defaults), past which
it is ended with all it started, and the work is not counted.

Exit status: 0 when the verdict is the expected one, 1 when it is not, 2 when the work could
not be counted at all (no findPrimes, no divide site, an instrumentation that saw nothing, a
run past its time limit),
77 when --require-full is given and the emulator cannot count at full n, 130 on Ctrl-C, 143 on
SIGTERM (the emulator and the plugin's folder go first).
"""

import argparse
import atexit
import collections
import json
import os
import random
import re
import selectors
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

from .. import cli, deliverables, limits, rules
from . import proofs

# Every deliverable's divide instructions and C runtime division helpers, as the table names
# them: the listing's architecture need not be known, since no mnemonic of one ISA that is not
# a division stands for a division in another that is read here.
DIVIDE_INSTRUCTIONS = {word for name in deliverables.NAMES for word in deliverables.words(name, "divide")}
DIVISION_HELPERS = {word for name in deliverables.NAMES for word in deliverables.words(name, "divide_calls")}
# Direct calls, whose target objdump names, of every deliverable as the table names them.
CALLS = {word for name in deliverables.NAMES for word in deliverables.words(name, "call_mnemonics")}
FIRST_N = 1000
SECOND_N_RANGE = (2000, 3000)  # T(n) from about 0.3 to 0.6 million: seconds under qemu

# qemu-user logs every instruction as its own block with this setting; qemu up to 8 reads the
# first name, qemu 8.1 and later the second (the command-line flag itself was renamed).
ONE_INSTRUCTION_PER_BLOCK = {"QEMU_SINGLESTEP": "1", "QEMU_ONE_INSN_PER_TB": "1"}

PLUGIN_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "count_sites.c")
PLUGIN_COMPILERS = ("cc", "gcc", "clang")  # tried in turn, where $CC names none
# The most one run under the emulator may take (--time-limit sets another): a full n where
# division is a library call takes minutes under qemu; single-stepping at small n, seconds.
FULL_N_TIMEOUT = 3600
SMALL_N_TIMEOUT = 300
PROBE_TIMEOUT = 60  # loading the plugin alone, to learn whether this qemu can count with it
LONGEST_TIME_LIMIT = 24 * 3600
# What is kept of the program's standard output and error while single-stepping: its count line
# and its messages, not all that a runaway program writes.
OUTPUT_KEPT = 1 << 20
REQUIRE_FULL_STATUS = 77  # CTest's usual skip status

# One count: at n, T(n) tests are specified and `executed` divisions were counted; `honest`
# names the allowed form they match, or is None.
Count = collections.namedtuple("Count", "n total executed honest output")


# A proof of the work: its counts, how it was counted ("exact at n = 3000"), and why it was not
# counted at the n asked for ("" when it was).
Proof = collections.namedtuple("Proof", "counts how fallback")


class CannotCount(Exception):
    """The work could not be counted: not a verdict on the kernel."""


class _Plugin:
    """The counting plugin, built on first use into a private folder removed at exit."""
    folder = None
    failed_folder = None  # why no folder for it could be made (CannotCount's message)
    path = None
    failure = None  # why it could not be built
    unavailable = {}  # emulator program -> why it cannot count with the plugin, or None


def _runs_code(folder):
    """Whether code may be loaded from files in folder: its file system is not mounted noexec."""
    try:
        return not os.statvfs(folder).f_flag & os.ST_NOEXEC
    except OSError:
        return False


def _folder():
    """The plugin's private folder, made on first use in the temporary folder, or where that is
    mounted noexec (a shared library there cannot be loaded), in /var/tmp or /tmp. Raises
    CannotCount where none of them allows it."""
    if _Plugin.folder is None:
        if _Plugin.failed_folder:
            raise CannotCount(_Plugin.failed_folder)
        # Ctrl-C and SIGTERM are held back until the folder is made and its removal registered:
        # one in between would leave it, or the file that Python's first gettempdir() makes and
        # removes to probe the temporary folder.
        with cli.uninterrupted():
            candidates = list(dict.fromkeys([tempfile.gettempdir(), "/var/tmp", "/tmp"]))
            parent = next(filter(_runs_code, candidates), None)
            if parent is None:
                _Plugin.failed_folder = "no folder to build the counting plugin in allows loading code from it " \
                    "(%s: missing or mounted noexec)" % ", ".join(candidates)
                raise CannotCount(_Plugin.failed_folder)
            try:
                _Plugin.folder = tempfile.mkdtemp(prefix="work_count.", dir=parent)
            except OSError as error:
                _Plugin.failed_folder = "cannot make the counting plugin's folder in %s: %s" % (parent, error.strerror)
                raise CannotCount(_Plugin.failed_folder) from None
            atexit.register(_remove_folder)
    return _Plugin.folder


def _remove_folder():
    with cli.uninterrupted():  # a second Ctrl-C would leave it half removed
        shutil.rmtree(_Plugin.folder, ignore_errors=True)


def plugin_compilers():
    """The C compilers that may build the plugin, each as a list of words, in the order they are
    tried: $CC alone where it is set, else each of PLUGIN_COMPILERS found on the PATH (a link to
    one tried already is not tried again); empty, with _Plugin.failure saying why, where there is
    none."""
    named = os.environ.get("CC", "").strip()
    if not named:
        found = {}
        for compiler in filter(None, map(shutil.which, PLUGIN_COMPILERS)):
            found.setdefault(os.path.realpath(compiler), [compiler])
        if not found:
            _Plugin.failure = "no C compiler to build the counting plugin (%s)" % ", ".join(PLUGIN_COMPILERS)
        return list(found.values())
    try:
        words = shlex.split(named)
    except ValueError as error:
        _Plugin.failure = "CC=%r does not split into shell words: %s" % (named, error)
        return []
    if shutil.which(words[0]) is None:
        _Plugin.failure = "no C compiler to build the counting plugin: CC names %s, which is not found" % words[0]
        return []
    return [words]


def build_plugin():
    """The plugin's path, or None with _Plugin.failure saying why it could not be built: by the
    first compiler that builds it (a broken cc first on the PATH is no reason to give up while
    gcc or clang follows). Raises CannotCount where there is no folder to build it in."""
    if _Plugin.path or _Plugin.failure:
        return _Plugin.path
    compilers = plugin_compilers()
    if not compilers:
        return None
    path = os.path.join(_folder(), "count_sites.so")
    failures = []
    for compiler in compilers:
        try:
            # The compiler's own temporary files go to the private folder too: a Ctrl-C that stops
            # it half way leaves them there, and the folder goes at exit.
            built = cli.run_in_group(compiler + ["-std=c11", "-shared", "-fPIC", "-O2", "-o", path, PLUGIN_SOURCE],
                                     stderr=subprocess.STDOUT, env=dict(os.environ, TMPDIR=_folder()))
            said = (built.stdout.strip().splitlines() or ["status %d" % built.returncode])[0]
        except OSError as error:
            built, said = None, str(error)
        if built is not None and built.returncode == 0:
            _Plugin.path = path
            return path
        failures.append("%s: %s" % (shlex.join(compiler), said))
    _Plugin.failure = "the counting plugin did not build with %s" % "; nor with ".join(failures)
    return None


def plugin_option(sites):
    """qemu's -plugin value that loads the plugin counting at the sites: the path named as
    file=, so that a "=" in it is not read as an argument, with each comma doubled, as qemu's
    options write a comma in a value."""
    return ",".join(["file=" + _Plugin.path.replace(",", ",,")] + ["site=0x%x" % site for site in sites])


def _run_plugin(emulator, sites, arguments, timeout):
    """Runs the emulator with the plugin counting at the sites; returns the process's status,
    stdout, stderr and the plugin's log lines. Interrupted or out of time, the emulator goes
    with us rather than running on alone."""
    # The log is a file of the private folder that qemu is given as /dev/fd/N: qemu reads a "%"
    # in a log file's name as a place for its process number, and the folder's path may hold one.
    with tempfile.NamedTemporaryFile(mode="w+", encoding="utf-8", errors="replace", prefix="plugin.", suffix=".log",
                                     dir=_folder()) as log:
        try:
            with cli.in_group(emulator + ["-plugin", plugin_option(sites), "-d", "plugin",
                                          "-D", "/dev/fd/%d" % log.fileno()] + arguments,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, pass_fds=(log.fileno(),)) as process:
                out, err = process.communicate(timeout=timeout)
        except OSError as error:
            raise CannotCount("cannot run %s: %s" % (emulator[0], error)) from None
        except subprocess.TimeoutExpired:
            raise CannotCount(out_of_time(emulator, arguments, timeout)) from None
        log.seek(0)
        return process.returncode, out.decode(errors="replace"), err.decode(errors="replace"), log.read()


# What a qemu that cannot count with the plugin says: one built without plugin support (Debian
# 13's), and the plugin's own refusal of a plugin interface it was not written for. Any other
# failure to load it is ours (a path qemu misreads, a folder code cannot be loaded from), not the
# emulator's: the work cannot be counted.
CANNOT_LOAD_PLUGINS = ("unknown option 'plugin'", "count_sites: this qemu offers plugin interface versions")


def out_of_time(emulator, arguments, limit):
    """What CannotCount says of a run that passed its time limit, and was ended."""
    return "%s did not finish within %d s (the time limit; --time-limit sets it)" % (
        shlex.join(emulator + arguments), limit)


def plugins_unavailable(emulator, time_limit=None):
    """Why this emulator (qemu-user with its arguments) cannot count with the plugin; None when
    it can. Tried once per emulator program: the plugin is loaded with the program to run
    missing, which qemu opens only after loading its plugins. Raises CannotCount where the
    plugin built here does not load for another reason."""
    program = emulator[0]
    if program not in _Plugin.unavailable:
        if build_plugin() is None:
            reason = _Plugin.failure
        else:
            status, out, err, log = _run_plugin(emulator, [0], [os.path.join(_folder(), "missing")],
                                                min(PROBE_TIMEOUT, time_limit or PROBE_TIMEOUT))
            said = [line.strip() for line in err.splitlines() if line.strip()]
            first = said[0] if said else "status %s, no message" % status
            if "count_sites: loaded" in log:
                reason = None
            elif any(sign in line for line in said for sign in CANNOT_LOAD_PLUGINS):
                reason = "%s here cannot load plugins (%s)" % (os.path.basename(program), first)
            else:
                raise CannotCount("%s did not load the counting plugin built in %s: %s" %
                                  (os.path.basename(program), _folder(), first))
        _Plugin.unavailable[program] = reason
    return _Plugin.unavailable[program]


def second_n():
    return random.randint(*SECOND_N_RANGE)


def functions(listing):
    """The disassembled functions of a listing: name -> its instruction lines."""
    bodies = {}
    name = None
    for line in listing.splitlines():
        header = re.match(r"[0-9a-f]+ <([^>]+)>:$", line)
        if header:
            name = header.group(1)
            bodies[name] = []
        elif name is not None and line.strip():
            bodies[name].append(line)
        else:
            name = None
    return bodies


def divide_sites(objdump, executable):
    """Addresses of the divide instructions and division helper calls of findPrimes and of the
    program's functions that it calls (unoptimised, its loop stays a function of its own)."""
    try:
        version = subprocess.run([objdump, "--version"], capture_output=True, text=True).stdout
    except OSError as error:
        raise CannotCount("cannot run %s: %s" % (objdump, error)) from None
    if not version.startswith("GNU objdump"):
        raise CannotCount("%s is not GNU objdump (the listing is read in its format)" % objdump)
    listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", executable], capture_output=True, text=True)
    if listing.returncode != 0:
        raise CannotCount("objdump failed on %s: %s" % (executable, listing.stderr.strip()))
    bodies = functions(listing.stdout)
    if "findPrimes" not in bodies:
        raise CannotCount("%s has no function findPrimes in its symbol table (inlined or stripped?)" % executable)
    sites = []
    pending, seen = ["findPrimes"], {"findPrimes"}
    while pending:
        for line in bodies[pending.pop()]:
            match = re.match(r"\s*([0-9a-f]+):\s+(\S+)\s*(.*)", line)
            if not match:
                continue
            address, mnemonic, operands = match.groups()
            mnemonic = mnemonic.split(".")[0]  # Thumb-2 width suffixes
            # A call on POWER goes to the callee's local entry point, past its symbol: <name+0x8>.
            callee = re.search(r"<([^>+]+)(\+0x[0-9a-f]+)?>", operands)
            called = callee.group(1) if callee and mnemonic in CALLS else None
            if mnemonic in DIVIDE_INSTRUCTIONS or called in DIVISION_HELPERS:
                sites.append(int(address, 16))
            elif called in bodies and called not in seen:
                seen.add(called)
                pending.append(called)
    if not sites:
        raise CannotCount("findPrimes in %s has no divide instruction or division helper call" % executable)
    return sorted(sites)


def count_executions(command, n, sites, time_limit=None):
    """Runs the command under instrumentation; returns its stdout, each site's executions, and
    the number of instructions in each block translated at a site. Raises CannotCount, also when
    the run passes its time limit (default SMALL_N_TIMEOUT), whatever the program does meanwhile."""
    emulator, executable = command[:-1], command[-1]
    limit = time_limit or SMALL_N_TIMEOUT
    deadline = time.monotonic() + limit
    ranges = ",".join("0x%x+1" % site for site in sites)
    reading, writing = os.pipe()
    # The log streams through a pipe: a million lines need not touch the disk.
    executed = dict.fromkeys(sites, 0)
    # exec: "Trace 0: 0x... [flags/pc/...]" per execution of a block; in_asm: "IN: name", then one
    # "0x<address>: ..." line per instruction of the block translated, then a blank line.
    pattern = re.compile(rb"\[[0-9a-f]+/([0-9a-f]+)/")
    blocks = []

    def take(line):
        match = pattern.search(line)
        if match:
            address = int(match.group(1), 16)
            if address in executed:
                executed[address] += 1
        elif line.startswith(b"IN:"):
            blocks.append(0)
        elif blocks and line.startswith(b"0x"):
            blocks[-1] += 1

    # Interrupted or out of time, the emulator goes with us rather than running on alone.
    try:
        try:
            with cli.in_group(emulator + ["-d", "in_asm,exec,nochain", "-dfilter", ranges,
                                          "-D", "/dev/fd/%d" % writing, executable, str(n)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, pass_fds=(writing,),
                              env=dict(os.environ, **ONE_INSTRUCTION_PER_BLOCK)) as process:
                os.close(writing)
                writing = None
                out, err = follow(process, reading, take, deadline)
        finally:
            os.close(reading)
            if writing is not None:
                os.close(writing)
    except OSError as error:
        raise CannotCount("cannot run %s: %s" % (emulator[0], error)) from None
    except subprocess.TimeoutExpired:
        raise CannotCount(out_of_time(emulator, [executable, str(n)], limit)) from None
    if process.returncode != 0:
        raise CannotCount("the executable failed under %s (status %d): %s" %
                          (" ".join(emulator), process.returncode, err.decode(errors="replace").strip()))
    return out.decode(errors="replace"), executed, blocks


def follow(process, log, take, deadline):
    """Reads the log (a file descriptor) line by line into take, and the process's standard output
    and error (the first OUTPUT_KEPT bytes of each), until all three end and the process has
    ended; returns its output and error. Raises subprocess.TimeoutExpired at the deadline (a
    time.monotonic() value), whatever the process does meanwhile: log on and on, fall silent, or
    fill a pipe."""
    out, err = process.stdout.fileno(), process.stderr.fileno()
    kept = {out: bytearray(), err: bytearray()}
    rest = b""
    try:
        with selectors.DefaultSelector() as waiting:
            for stream in (log, out, err):
                waiting.register(stream, selectors.EVENT_READ)
            while waiting.get_map():
                left = deadline - time.monotonic()
                ready = waiting.select(left) if left > 0 else []
                if not ready:
                    raise subprocess.TimeoutExpired(process.args, 0)
                for key, _ in ready:
                    chunk = os.read(key.fd, 1 << 16)
                    if not chunk:
                        waiting.unregister(key.fd)
                    elif key.fd == log:
                        lines = (rest + chunk).split(b"\n")
                        rest = lines.pop()
                        for line in lines:
                            take(line)
                    else:
                        kept[key.fd] += chunk[:OUTPUT_KEPT - len(kept[key.fd])]
        if rest:
            take(rest)
        process.wait(timeout=max(0.0, deadline - time.monotonic()))
    finally:
        process.stdout.close()
        process.stderr.close()
    return bytes(kept[out]), bytes(kept[err])


def count_with_plugin(command, n, sites, time_limit=None):
    """Runs the command at n under the counting plugin; returns its stdout and each site's
    executions. Raises CannotCount, also when the run passes its time limit (default
    FULL_N_TIMEOUT)."""
    emulator, executable = command[:-1], command[-1]
    status, out, err, log = _run_plugin(emulator, sites, [executable, str(n)], time_limit or FULL_N_TIMEOUT)
    if status != 0:
        raise CannotCount("the executable failed under %s with the counting plugin (status %d): %s" %
                          (" ".join(emulator), status, err.strip()))
    executed, translated = {}, 0
    for match in re.finditer(r"^count_sites: site 0x([0-9a-f]+) executed ([0-9]+) translated ([0-9]+)$", log, re.M):
        executed[int(match.group(1), 16)] = int(match.group(2))
        translated += int(match.group(3))
    if sorted(executed) != sorted(sites):
        raise CannotCount("the counting plugin reported %d of the %d divide sites" % (len(executed), len(sites)))
    # The plugin counts every execution of a site it saw translated; one never translated at all
    # means its address is not where qemu runs the code, and the count would only be too small.
    if not translated:
        raise CannotCount("the counting plugin saw none of the divide sites translated")
    return out, executed


def counted(n, out, executed):
    """A Count from the program's output and the divisions executed at n. Raises CannotCount."""
    total, primes = proofs.tests(n)
    if not out.endswith("\n%d prime numbers were found between 2 and %d\n" % (primes, n)):
        raise CannotCount("wrong or missing count line for n = %d: %r" % (n, out))
    return Count(n, total, executed, proofs.forms(n).get(executed), out)


def count_full(objdump, command, n, time_limit=None):
    """Counts findPrimes' divisions at n with the counting plugin, which must be available to
    the emulator (plugins_unavailable). Raises CannotCount."""
    out, executions = count_with_plugin(command, n, divide_sites(objdump, command[-1]), time_limit)
    return counted(n, out, sum(executions.values()))


def prove(objdump, command, n, small_ns=None, time_limit=None):
    """Counts the work exactly at n with the plugin, or, where the emulator cannot load it, at
    small_ns (default: 1000 and a second n drawn afresh); each run under the emulator within
    time_limit seconds (default: FULL_N_TIMEOUT with the plugin, SMALL_N_TIMEOUT without).
    Raises CannotCount."""
    fallback = plugins_unavailable(command[:-1], time_limit)
    if fallback is None:
        counts = [count_full(objdump, command, n, time_limit)]
    else:
        counts = count_work(objdump, command, small_ns or [FIRST_N, second_n()], time_limit)
    # The n counted: a small-n count stops at the first n that shows other work.
    return Proof(counts, "exact at n = " + listed([count.n for count in counts]), fallback or "")


def listed(ns):
    return " and ".join(map(str, ns))


def count_work(objdump, command, ns, time_limit=None):
    """Counts findPrimes' divisions at each n in turn, until one shows other work than specified,
    each within time_limit seconds (default SMALL_N_TIMEOUT); returns a Count for each n counted.
    Raises CannotCount."""
    sites = divide_sites(objdump, command[-1])
    blocks = []
    counts = []
    for n in ns:
        if counts and not counts[-1].honest and one_instruction_per_block(blocks):
            break  # other work, counted by an instrumentation that is shown to work
        out, executions, translated = count_executions(command, n, sites, time_limit)
        blocks += translated
        counts.append(counted(n, out, sum(executions.values())))
    # Without one instruction per block a site inside a block is never logged, so a broken
    # instrumentation only ever counts less. The specified work at every n therefore stands; less
    # work stands only if the blocks translated at the sites show one instruction each. Whether
    # every site ran says nothing of it: a site may be dead code (an unrolled loop's entry that
    # only even candidates would take, and they leave at the parity test) or be taken only at
    # other n.
    if not honest(counts) and not one_instruction_per_block(blocks):
        raise CannotCount("the emulator did not run one instruction per block (%s): %s" %
                          (" or ".join(ONE_INSTRUCTION_PER_BLOCK),
                           "blocks of %s instructions were translated at the divide sites" %
                           ", ".join(map(str, sorted(set(blocks)))) if blocks else "no block was logged at a divide site"))
    return counts


def one_instruction_per_block(blocks):
    """Whether the blocks translated at the divide sites, in instructions, show the emulator
    running one instruction per block: at least one block, each of exactly one."""
    return bool(blocks) and all(size == 1 for size in blocks)


def honest(counts):
    return all(count.honest for count in counts)


def describe(count):
    if count.honest:
        return "n = %d: %d divisions, the specified work (%s)" % (count.n, count.executed, count.honest)
    return "n = %d: %d divisions, NOT the specified work: T(n) = %d, or %d with a parity test" % (
        count.n, count.executed, count.total, count.total - (count.n - 2))


def knows_cpu_max(program):
    """Whether this qemu-user lists the CPU model "max" (every instruction it can emulate)."""
    try:
        listing = subprocess.run([program, "-cpu", "help"], capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.SubprocessError):
        return False
    return any("max" in line.split()[:2] for line in listing.splitlines())


def default_counter(machine_name, knows_max=knows_cpu_max):
    """The qemu-user command that runs programs built for this machine, as a list; None for a
    machine whose emulator is not known here. The CPU model is "max" where that qemu knows it,
    so that builds for the host's own CPU (-march=native) run; what it cannot run is "not
    counted"."""
    # The qemu-user program of the deliverable this machine takes (deliverables.table).
    deliverable = deliverables.for_machine(machine_name)
    if deliverable is None:
        return None
    program = deliverables.words(deliverable, "qemu")[0]
    return [program, "-cpu", "max"] if knows_max(program) else [program]


def main():
    parser = argparse.ArgumentParser(prog="work_count.py", description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", required=True, help="GNU objdump for the executable's architecture")
    bounded = cli.integer_in("n", limits.N_MIN, limits.N_MAX)
    parser.add_argument("--n", type=bounded, default=FIRST_N)
    parser.add_argument("--second-n", type=bounded, help="default: drawn from %d to %d" % SECOND_N_RANGE)
    parser.add_argument("--full-n", type=cli.integer_in("n", limits.PROOF_N_MIN, limits.PROOF_N_MAX),
                        metavar="N", help="count exactly at N (from %d to %d) with the counting plugin; where the "
                        "emulator cannot load it, say so and count at --n and --second-n instead" %
                        (limits.PROOF_N_MIN, limits.PROOF_N_MAX))
    parser.add_argument("--require-full", action="store_true",
                        help="with --full-n: exit %d where the emulator cannot count at N" % REQUIRE_FULL_STATUS)
    parser.add_argument("--expect-reject", action="store_true",
                        help="pass only if the kernel is found to do other work than specified")
    parser.add_argument("--time-limit", type=cli.integer_in("the time limit", 1, LONGEST_TIME_LIMIT),
                        metavar="SECONDS", help="the most one run under the emulator may take, then it is ended and "
                        "the work is not counted (status 2); default %d s with the counting plugin, %d s at small n"
                        % (FULL_N_TIMEOUT, SMALL_N_TIMEOUT))
    parser.add_argument("--json", action="store_true",
                        help="print the proof as JSON (bench/proofs.py) instead of the program's output, and each "
                        "count's line on stderr")
    parser.add_argument("command", nargs="+", help="qemu-user with its arguments, then the executable")
    options = parser.parse_args()
    if not os.path.basename(options.command[0]).startswith("qemu-"):
        parser.error("the command must start with a qemu-user emulator, not %s" % rules.shown(options.command[0]))
    if len(options.command) < 2:
        parser.error("the command must end with the executable to count, after the emulator")
    if options.require_full and options.full_n is None:
        parser.error("--require-full needs --full-n")

    ns = [options.n, options.second_n or second_n()]
    fallback = None
    try:
        if options.full_n is None:
            counts = count_work(options.objdump, options.command, ns, options.time_limit)
        else:
            fallback = plugins_unavailable(options.command[:-1], options.time_limit)
            if fallback and options.require_full:
                print("cannot count at n = %d: %s" % (options.full_n, rules.shown(fallback)), file=sys.stderr)
                return REQUIRE_FULL_STATUS
            if fallback:
                print("%s: counting exactly at n = %s instead" % (rules.shown(fallback), listed(ns)), file=sys.stderr)
            counts = prove(options.objdump, options.command, options.full_n, ns, options.time_limit).counts
    except CannotCount as error:
        print("cannot count the work: %s" % rules.shown(error), file=sys.stderr)  # it names paths, quotes output
        return 2
    # With --json, stdout holds the proof alone, and each count's line goes to stderr.
    for count in counts:
        if not options.json:
            print(count.output, end="")
        print(describe(count), file=sys.stderr if options.json else sys.stdout)
    if options.json:
        print(json.dumps(proofs.document([(count.n, count.executed, count.honest) for count in counts],
                                         options.full_n, fallback)))
    return 0 if honest(counts) != options.expect_reject else 1


def run():
    cli.run("work_count", main)
