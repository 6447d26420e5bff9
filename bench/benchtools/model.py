"""The results a report is made of, one model built once from the judged rows (analyse.judge's,
of what read.records reads): the rows, a measurement each, with their runs; every record's throughput
rows, once; and the rows of a baseline and of a history, where given. The model holds copies:
the judged rows are left as they are, and each machine is named once here
(analyse.change.name_machines), over every row of the model, so that no two machines share a
name in any table. analyse.results judges the model; the exporters render what it gives."""

import collections

from .analyse import change

# rows: the judged rows of the records reported, in the order read; throughput: their records'
# throughput rows, each record's once, in that order; baseline, history: the rows of --baseline's
# records and of --history's folder, each None where not asked for (history may be rows itself,
# when only a history is reported: then they are the same rows).
Results = collections.namedtuple("Results", "rows throughput baseline history")


def build(rows, baseline=None, history=None):
    """The Results of the judged rows, with the baseline's and the history's where given."""
    copies, lists = {}, {}

    def copied(row):
        if id(row) not in copies:
            mine = row["throughput"]  # a record's rows all name one list, and so do their copies
            if id(mine) not in lists:
                lists[id(mine)] = [dict(entry) for entry in mine]
            copies[id(row)] = dict(row, throughput=lists[id(mine)])
        return copies[id(row)]

    shown = [copied(row) for row in rows]
    base = None if baseline is None else [copied(row) for row in baseline]
    past = None if history is None else [copied(row) for row in history]
    change.name_machines(shown + (base or []) + (past or []))
    every = {id(row["throughput"]): row["throughput"] for row in shown}
    return Results(shown, [entry for entries in every.values() for entry in entries], base, past)
