"""A proof of a kernel's work as data: what bench/work_count.py --json prints, what tools/release
keeps in BUILDINFO.json for each deliverable, and what bench/report checks again.

A proof is a JSON object:

    {"schema": "benchmark-proof/1",
     "asked_n": 3000,                   the n it was asked to count at (null: small n only)
     "counts": [{"n": 3000, "divisions": 598878,
                 "tests": T(n), "tests_with_parity": T(n) - (n - 2),
                 "form": "the test against 2 as a parity test"}],   null: neither
     "verdict": "specified" or "other",
     "fallback": null, or why it was counted at small n instead of asked_n}

Nothing in it is trusted when it is read back: every count is checked against T(n) computed
here for its n (trial_division.py). As a command it prints a proof's readable summary, the line
BUILDINFO shows:

    bench/proofs.py PROOF.json      (python3 -m benchtools proof PROOF.json)

Exit status: 0, 1 for a proof that is not one (said on stderr), 2 for bad options, 130 on
Ctrl-C, 143 on SIGTERM.
"""

import argparse
import functools
import json
import sys

from .. import cli, limits, rules
from .trial_division import divisibility_tests

SCHEMA = "benchmark-proof/1"
MAX_COUNTS = 16
EVERY_TEST = "every test a division"
PARITY = "the test against 2 as a parity test"


class NotAProof(Exception):
    """A proof that is malformed, or whose counts no kernel doing the specified work gives."""


@functools.lru_cache(maxsize=None)
def tests(n):
    """T(n), the divisibility tests the kernel is specified to do at n, and the primes up to n."""
    return divisibility_tests(n)


def forms(n):
    """{divisions: the form} that a kernel doing the specified work at n may show."""
    total = tests(n)[0]
    return {total: EVERY_TEST, total - (n - 2): PARITY}


def count_entry(n, divisions, form):
    total = tests(n)[0]
    return {"n": n, "divisions": divisions, "tests": total, "tests_with_parity": total - (n - 2), "form": form}


def document(counts, asked_n, fallback):
    """The proof of counts (each (n, divisions, form or None)), asked at asked_n (None: small n
    only), with why it fell back to small n (None where it did not)."""
    entries = [count_entry(n, divisions, form) for n, divisions, form in counts]
    return {"schema": SCHEMA, "asked_n": asked_n, "counts": entries,
            "verdict": "specified" if all(entry["form"] for entry in entries) else "other",
            "fallback": fallback}


def _integer(value, name, low, high):
    if not rules.whole(value, low, high):
        raise NotAProof("%s is not an integer from %d to %d" % (name, low, high))
    return value


def check(proof):
    """The n at which the proof shows the specified work, in order; raises NotAProof where it is
    not a proof of the specified work, or a count is not what the specified work gives at its n."""
    if not isinstance(proof, dict) or proof.get("schema") != SCHEMA:
        raise NotAProof("not a proof (schema %s)" % SCHEMA)
    if proof.get("verdict") != "specified":
        raise NotAProof("the verdict is not the specified work")
    if proof.get("asked_n") is not None:
        _integer(proof["asked_n"], "asked_n", limits.PROOF_N_MIN, limits.PROOF_N_MAX)
    if proof.get("fallback") is not None and not isinstance(proof["fallback"], str):
        raise NotAProof("fallback is not a text")
    counts = proof.get("counts")
    if not isinstance(counts, list) or not 1 <= len(counts) <= MAX_COUNTS:
        raise NotAProof("counts is not a list of 1 to %d counts" % MAX_COUNTS)
    ns = []
    for index, count in enumerate(counts):
        where = "counts[%d]" % index
        if not isinstance(count, dict):
            raise NotAProof("%s is not an object" % where)
        n = _integer(count.get("n"), where + ".n", limits.PROOF_N_MIN, limits.N_MAX)
        divisions = _integer(count.get("divisions"), where + ".divisions", 0, 1 << 63)
        allowed = forms(n)
        if divisions not in allowed:
            raise NotAProof("%s: %d divisions at n = %d is not the specified work (%s)" % (
                where, divisions, n, " or ".join("%d, %s" % pair for pair in sorted(allowed.items()))))
        if count.get("form") != allowed[divisions]:
            raise NotAProof("%s: its form is not %r" % (where, allowed[divisions]))
        ns.append(n)
    return ns


def summary(proof):
    """The readable line of a checked proof: "<divisions> divisions at n = <n>[, <divisions> at n = <n>],
    the specified work (<form>[; <form>])", and where it fell back to small n, "; not counted at
    n = <asked n>: <why>"."""
    counts = proof["counts"]
    line = ", ".join(("%d divisions at n = %d" if index == 0 else "%d at n = %d") % (count["divisions"], count["n"])
                     for index, count in enumerate(counts))
    line += ", the specified work (%s)" % "; ".join(dict.fromkeys(count["form"] for count in counts))
    if proof["fallback"]:
        line += "; not counted at n = %d: %s" % (proof["asked_n"], proof["fallback"])
    return line


def main():
    parser = argparse.ArgumentParser(prog="proofs.py", description="Prints a proof's readable summary, once it is checked.")
    parser.add_argument("proof", help="a proof, as bench/work_count.py --json prints it")
    options = parser.parse_args()
    shown = rules.shown(options.proof)
    try:
        proof = json.loads(cli.read_regular(options.proof, 1 << 20).decode("utf-8"))
        check(proof)
    except OSError as error:
        print("proofs: %s: %s" % (shown, error.strerror), file=sys.stderr)
        return 1
    except (UnicodeDecodeError, ValueError, RecursionError) as error:
        print("proofs: %s: not readable as JSON: %s" % (shown, error), file=sys.stderr)
        return 1
    except (cli.Refused, NotAProof) as error:
        print("proofs: %s: %s" % (shown, error), file=sys.stderr)
        return 1
    print(summary(proof))
    return 0


def run():
    cli.run("proofs", main)
