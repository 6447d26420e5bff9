"""bench/ run as a program, python3 bench COMMAND [ARGUMENT...], is python3 -m benchtools with
this folder on Python's path, as a script beside the package has it: how the wrappers outside
bench/ (fleet/controller.py, tools/presets) run their command."""

from benchtools import commands

commands.main()
