"""The commands of the package: python3 -m benchtools COMMAND [ARGUMENT...] runs one, and so does
each wrapper (bench/report runs run("report")). A command is a module of the package with a
main() and a run(), which runs main() as the process and exits with its status; its arguments
are sys.argv[1:], as a wrapper gets them."""

import importlib
import sys

from . import rules

# name: (module, what it does), in the order the usage lists them.
COMMANDS = {
    "report": ("report", "check run records and report them side by side (bench/report)"),
    "compare": ("compare.command", "compare compilers and flags on this machine (bench/compare)"),
    "work-count": ("proof.work_count", "count a kernel's divisions under qemu-user (bench/work_count.py)"),
    "proof": ("proof.proofs", "check a proof of work and print its summary (bench/proofs.py)"),
    "progress": ("progress", "show a status line over a shell script's lines (bench/progress.py)"),
    "kit": ("kit", "make the board kit: the runner with the deliverables, one tar file (bench/kit)"),
    "deliverables": ("deliverables", "check a table of deliverables (bench/deliverables.py)"),
    "controller": ("fleet.controller", "the fleet playbook's work on the controller (fleet/controller.py)"),
    "presets": ("devtools.presets", "write or check CMakePresets.json (tools/presets)"),
    "kernel-overhead": ("devtools.kernel_overhead", "the deliverable against plain C (bench/kernel_overhead)"),
    "record-cost": ("devtools.record_cost", "what bench/record's clock watching costs (bench/record_cost)"),
    "report-cost": ("devtools.report_cost", "what bench/report and its page cost (bench/report_cost)"),
}
USAGE = "usage: python3 -m benchtools COMMAND [ARGUMENT...]   (COMMAND -h: its own usage)"


def run(name):
    """Runs the command name as this process, with sys.argv[1:] its arguments; exits."""
    module = importlib.import_module("." + COMMANDS[name][0], __package__)
    module.run()
    sys.exit(0)  # a command that returned without exiting succeeded


def main():
    """python3 -m benchtools: the command sys.argv[1] names, with the arguments after it."""
    given = sys.argv[1:]
    if given[:1] in (["-h"], ["--help"]):
        print("%s\n\ncommands:\n%s" % (USAGE, "".join("  %-16s %s\n" % (name, about)
                                                    for name, (_, about) in COMMANDS.items())), end="")
        sys.exit(0)
    if not given or given[0] not in COMMANDS:
        print("%s\nbenchtools: the command must be one of %s%s" % (
            USAGE, ", ".join(COMMANDS), ", not '%s'" % rules.shown(given[0]) if given else ""), file=sys.stderr)
        sys.exit(2)
    sys.argv = [sys.argv[0]] + given[1:]
    run(given[0])
