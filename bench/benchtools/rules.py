"""The rules every tool reads and shows its input by, each written once: an integer as a user
writes one (and as a JSON value holds one), a CPU list as the kernel writes one, and a text on one
line, in the two forms the tools print (a name shown unambiguously, a record's text with its
control characters as spaces). bench/record applies the same integer and CPU-list rules in sh,
and tests/integers_test.py and tests/names_test.py feed the same texts to each tool."""

import re
import unicodedata

from .limits import CPU_MAX

# -- integers -------------------------------------------------------------------------------------

# An integer as every tool takes one from its user (bench/record and tools/release in sh alike):
# ASCII decimal digits, no blanks, no plus sign and no leading zeros; a minus sign only so that a
# negative number is refused by its range.
INTEGER = re.compile(r"-?(?:0|[1-9][0-9]*)")


def whole(value, low=None, high=None):
    """Whether value, as JSON reads it, is an integer from low to high (None: no bound): an int
    that is not a bool (JSON's true is no number)."""
    return isinstance(value, int) and not isinstance(value, bool) and (low is None or value >= low) and (
        high is None or value <= high)


def integer(text, low, high):
    """text as an integer where it is written as INTEGER says and lies from low to high, else None.
    A text longer than both bounds' lies outside them, and is not converted (Python converts no
    more than 4300 digits)."""
    if not INTEGER.fullmatch(text) or len(text) > max(len(str(low)), len(str(high))):
        return None
    value = int(text)
    return value if low <= value <= high else None


# -- CPU lists ------------------------------------------------------------------------------------

# A CPU list as the kernel writes one ("0-3,8"): CPU numbers without leading zeros, each range
# ascending, none past CPU_MAX (bench/limits: the last CPU Linux numbers, NR_CPUS at most 8192).
# A number of more than ten digits is no CPU's: not a CPU list at all.
CPU_NUMBER = r"(?:0|[1-9][0-9]{0,9})"
CPU_LIST = re.compile(r"{0}(?:-{0})?(?:,{0}(?:-{0})?)*".format(CPU_NUMBER))


class NotCpuList(ValueError):
    """A text that is not a CPU list. form: it is not written as one; else part is the range that
    runs backwards (last < first) or past CPU_MAX (last > CPU_MAX)."""

    def __init__(self, part=None, first=None, last=None):
        super().__init__(part)
        self.form = part is None
        self.part, self.first, self.last = part, first, last


def cpu_ranges(text):
    """The (first, last) ranges of a CPU list, in its order; raises NotCpuList."""
    if not isinstance(text, str) or not CPU_LIST.fullmatch(text):
        raise NotCpuList()
    ranges = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        first, last = int(first), int(last or first)
        if last < first or last > CPU_MAX:
            raise NotCpuList(part, first, last)
        ranges.append((first, last))
    return ranges


def cpus(text):
    """The CPUs a CPU list names, a set; raises NotCpuList."""
    return {cpu for first, last in cpu_ranges(text) for cpu in range(first, last + 1)}


# -- texts on one line ----------------------------------------------------------------------------

def shown(text):
    """A name from input (a file name, a host's name or message) as a tool prints it: on one line
    and unambiguous. Backslash, control and format characters and line or paragraph separators
    are written JSON-style, a file name's byte that is not UTF-8 as \\xNN, so that no name can
    forge a line, move the cursor or send a terminal an escape sequence."""
    out = []
    for char in str(text):
        if char == "\\":
            out.append("\\\\")
        elif char in "\n\r\t":
            out.append({"\n": "\\n", "\r": "\\r", "\t": "\\t"}[char])
        elif "\udc80" <= char <= "\udcff":  # a byte os.fsdecode could not decode
            out.append("\\x%02x" % (ord(char) - 0xdc00))
        elif unicodedata.category(char) in ("Cc", "Cf", "Zl", "Zp", "Cs"):
            out.append("\\u%04x" % ord(char) if ord(char) < 0x10000 else "\\U%08x" % ord(char))
        else:
            out.append(char)
    return "".join(out)


def line(value):
    """A record's text on one line, as the tables, charts and a terminal show it: each run of
    control characters, C0 or C1, and line or paragraph separators a space (the text could move
    the cursor or end the line), the rest as it is."""
    return re.sub(r"[\x00-\x1f\x7f-\x9f\u2028\u2029]+", " ", value)
