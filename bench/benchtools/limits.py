"""The limits and defaults of n and k, the n of an exact count, the report's noise floor, the
longest label, what a record may hold, the thresholds of busy, of a core type and of
the measured clock's flags, and the last CPU Linux numbers, read from bench/limits, the
one place they are written: the one reader of it in Python."""

import re

from . import tree

PATH = tree.path("bench", "limits")


def _read():
    values = {}
    with open(PATH, encoding="ascii") as lines:
        for line in lines:
            match = re.fullmatch(r"([a-z_]+)=([0-9]+)\n?", line)
            if match:
                values[match.group(1)] = int(match.group(2))
    return values


_LIMITS = _read()
N_MIN, N_MAX, N_DEFAULT = _LIMITS["n_min"], _LIMITS["n_max"], _LIMITS["n_default"]
K_MIN, K_MAX, K_DEFAULT = _LIMITS["k_min"], _LIMITS["k_max"], _LIMITS["k_default"]
COMPARE_N_DEFAULT, COMPARE_K_DEFAULT = _LIMITS["compare_n_default"], _LIMITS["compare_k_default"]
PROOF_N_MIN, PROOF_N_MAX = _LIMITS["proof_n_min"], _LIMITS["proof_n_max"]
NOISE_FLOOR_PERCENT = _LIMITS["noise_floor_percent"]
LABEL_BYTES_MAX = _LIMITS["label_bytes_max"]
RECORD_BYTES_MAX, RECORD_LIST_MAX = _LIMITS["record_bytes_max"], _LIMITS["record_list_max"]
RECORD_TEXT_MAX, RECORD_MEASUREMENTS_MAX = _LIMITS["record_text_max"], _LIMITS["record_measurements_max"]
BUSY_LOAD_PERCENT, BUSY_SPREAD_PERCENT = _LIMITS["busy_load_percent"], _LIMITS["busy_spread_percent"]
CORE_TYPE_STEP_PERCENT = _LIMITS["core_type_step_percent"]
CPU_MAX = _LIMITS["cpu_max"]
ENERGY_IDLE_SECONDS, ENERGY_SOURCES_MAX = _LIMITS["energy_idle_seconds"], _LIMITS["energy_sources_max"]
CLOCK_DRIFT_PERCENT, CLOCK_BELOW_PERCENT = _LIMITS["clock_drift_percent"], _LIMITS["clock_below_percent"]
