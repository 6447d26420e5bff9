"""The formats results are written in: Markdown cells (a record's text on one line, as
rules.line gives it), CSV that a spreadsheet cannot take for formulas, and JSON."""

import csv
import json
import re

from .. import rules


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
