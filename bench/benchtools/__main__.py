"""python3 -m benchtools COMMAND [ARGUMENT...]: the tools' one entry point (commands.py)."""

from .commands import main

main()
