#!/usr/bin/env python3
"""Shows where a shell script's long work stands: a status line on a terminal under the lines it
passes through (tools/release pipes its lines through it).

The command is the package's, benchtools, beside this file: this is
python3 -m benchtools progress (-h says how to use it)."""

from benchtools import commands

commands.run("progress")
