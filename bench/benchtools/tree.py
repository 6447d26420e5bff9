"""Where the tools find the files of the source tree they come with: the package lies in bench/,
at the top of the tree."""

import os

PACKAGE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(PACKAGE)
TOP = os.path.dirname(BENCH)


def path(*parts):
    """A file of the tree, by its path from the top."""
    return os.path.join(TOP, *parts)
