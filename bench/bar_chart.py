"""A PNG bar chart of medians with their min-max range, drawn by gnuplot, for the bench tools.

gnuplot runs in the output folder with fixed file names, so no path enters its script, and the
labels reach only its data file, with quotes, backslashes and control characters removed.
"""

import os
import re
import shutil
import subprocess
import sys


def draw(bars, out, name, title, ylabel):
    """bars: (label, median, min, max) in plot order. Writes NAME.dat and NAME.png in out;
    returns the PNG's path, or None (with the reason on standard error) when there is none."""
    if shutil.which("gnuplot") is None:
        print("no chart: gnuplot not found", file=sys.stderr)
        return None
    with open(os.path.join(out, name + ".dat"), "w", encoding="utf-8") as data:
        for label, median, low, high in bars:
            label = re.sub(r'[\x00-\x1f\x7f"\\\s]+', " ", label)[:60]
            data.write('"%s" %.6f %.6f %.6f\n' % (label, median, low, high))
    script = "\n".join([
        "set terminal pngcairo size 1000,560 font 'sans,10'",
        "set output '%s.png'" % name,
        "set title '%s (median, bars: min to max)'" % title,
        "set ylabel '%s'" % ylabel,
        "set yrange [0:*]",
        "set style fill solid 0.6 border -1",
        "set boxwidth 0.6",
        "set xtics rotate by -30 left noenhanced",
        "set grid ytics",
        "unset key",
        "plot '%s.dat' using 0:2:xtic(1) with boxes lc rgb '#4477aa', '' using 0:2:3:4 with yerrorbars"
        " lc rgb 'black' pt 0" % name,
    ])
    result = subprocess.run(["gnuplot"], input=script, capture_output=True, text=True, cwd=out)
    if result.returncode != 0:
        print("no chart: gnuplot failed: %s" % result.stderr.strip(), file=sys.stderr)
        return None
    return os.path.join(out, name + ".png")
