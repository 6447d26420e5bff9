"""benchtools: the tools around the benchmark that run on the controller, in Python's standard
library alone. One entry point, python3 -m benchtools COMMAND (bench/ on Python's path), and a
thin wrapper for each command where its users and the build have always found it (bench/report,
bench/compare, bench/work_count.py, fleet/controller.py, tools/presets, ...).

    read/       the one reader of run records, SHA256SUMS and BUILDINFO.json; naming cores
    analyse/    judging a record's facts (judge.py), statistics, verdicts, changes from a baseline, flags
    export/     the formats (Markdown, CSV, JSON, the HTML page, charts) and publishing a folder
    report.py   bench/report: read, analyse and export records
    compare/    bench/compare: build with each compiler and flag set, prove, time, report
    proof/      the work proof: T(n), counting divisions under qemu, proofs as data
    fleet/      the fleet playbook's work on the controller
    devtools/   what developers run: presets, the kernel's overhead, the cost of record and report
    rules.py    integers, CPU lists and one-line texts, as every tool reads and shows them
    cli.py, limits.py, deliverables.py, progress.py, tree.py
                the command line, bench/limits, deliverables.table, the status line, the tree

commands.py holds the table of commands."""
