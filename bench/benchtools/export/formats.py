"""The formats results are written in: Markdown cells (a record's text on one line, as
rules.line gives it), CSV that a spreadsheet cannot take for formulas, and JSON."""

import csv
import json
import math
import re

from .. import rules
from ..analyse.clock import EMULATED, ESTIMATE


def cell(value):
    """A Markdown table cell that shows the text as it is: no markup, no HTML, one line."""
    value = rules.line(value)
    value = value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    return re.sub(r"([\\`*_{}\[\]()#+!|~])", r"\\\1", value)


def code(value):
    """A Markdown table cell showing the text as code, as it is."""
    return "<code>%s</code>" % cell(value)


def ghz(mhz):
    """A clock in MHz as the tables show it: "2.35 GHz", or "-" when not recorded."""
    return "-" if mhz is None else "%.2f GHz" % (mhz / 1000)


def measured_clock(row):
    """The measured clock's cell (analyse.clock): "3.21 GHz", marked where the probe's figure is
    an estimate; why there is none under an emulator; "-" where no probe read it."""
    clock = row["clock"]
    if clock["mhz"] is None:
        return clock["why"] if clock["why"] == EMULATED else "-"
    return ghz(clock["mhz"]) + (" (%s)" % ESTIMATE if clock["estimate"] else "")


def cycles(row):
    """The cycles per test cell: "45.2 (44.9 to 45.6)", as measured_clock() where there is none."""
    if row["cycles_per_test"] is None:
        return measured_clock(row) if row["clock"]["why"] == EMULATED else "-"
    figure = "%.2f" % row["cycles_per_test"]
    if row["cycles_interval"] is not None:
        figure += " (%.2f to %.2f)" % row["cycles_interval"]
    return figure + (" (%s)" % ESTIMATE if row["clock"]["estimate"] else "")


def joules(value):
    return "-" if value is None else "%.3f" % value


def seconds(value):
    return "%.3f" % value


def ratio(value):
    return "-" if value is None else "%.4f" % value


def millions(value):
    """Millions, to two decimals, or to three significant digits where below one (small n)."""
    value /= 1e6
    return "%.2f" % value if value >= 1 else "%.3g" % value


def percent(value):
    return "-" if value is None else "%.0f %%" % value


def csv_text(value):
    """A CSV cell a spreadsheet shows as text, never as a formula."""
    return "'" + value if value[:1] in ("=", "+", "-", "@", "\t", "\r") else value


def write_csv(output, header, rows):
    """A CSV table: every text cell guarded (csv_text), numbers as they are."""
    writer = csv.writer(output)
    writer.writerow(header)
    for row in rows:
        writer.writerow([csv_text(value) if isinstance(value, str) else value for value in row])


def write_json(document, output):
    json.dump(document, output, indent=2)
    output.write("\n")


# -- chart axes ----------------------------------------------------------------------------------

def steps(low, high, most=6):
    """Ticks a 1-2-5 step apart, from the last at or below low to the first at or past high, at
    most most + 1 of them (two where low is high)."""
    span = high - low or abs(high) or 1.0
    step = 10 ** math.floor(math.log10(span / most))
    step = next(size * step for size in (1, 2, 5, 10) if span / (size * step) <= most)
    first, last = math.floor(low / step + 1e-9), math.ceil(high / step - 1e-9)
    last = max(last, first + 1)
    return [round(i * step, 12) for i in range(first, last + 1)]


def axis(values):
    """(the ticks, whether logarithmic) of one axis for every value a chart draws: logarithmic
    where the largest is more than ten times the smallest (an emulator's rows beside native ones,
    boards decades apart), 1-2-5 ticks from the last at or below the smallest to the first at or
    past the largest; else linear from 0 to a tick at or past the largest. Either way every value
    lies on the axis, its last tick past the largest."""
    low, high = min(values), max(values)
    if low > 0 and high / low > 10:
        marks = [m * 10 ** e for e in range(math.floor(math.log10(low)) - 1, math.ceil(math.log10(high)) + 1)
                 for m in (1, 2, 5)]
        return [mark for mark in marks if max(mark for mark in marks if mark <= low) <= mark
                <= min(mark for mark in marks if mark >= high)], True
    return steps(0, high), False
