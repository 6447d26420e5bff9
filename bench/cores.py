"""Names a measured core from the raw identity a run record holds (the board writes only what
/proc/cpuinfo and sysfs say; the name is decoded here, on the controller, from this one table).

ARM parts are those the Linux kernel lists in arch/arm*/include/asm/cputype.h. A part number
means something only together with its implementer, so the table is keyed by both.
"""

import re

IMPLEMENTERS = {
    0x41: "ARM", 0x42: "Broadcom", 0x43: "Cavium", 0x44: "DEC", 0x46: "Fujitsu", 0x48: "HiSilicon",
    0x4e: "NVIDIA", 0x50: "APM", 0x51: "Qualcomm", 0x56: "Marvell", 0x61: "Apple", 0x69: "Intel",
    0x6d: "Microsoft", 0xc0: "Ampere",
}

PARTS = {
    0x41: {
        0xb36: "ARM1136", 0xb56: "ARM1156", 0xb76: "ARM1176", 0xb02: "ARM11 MPCore",
        0xc05: "Cortex-A5", 0xc07: "Cortex-A7", 0xc08: "Cortex-A8", 0xc09: "Cortex-A9",
        0xc0d: "Cortex-A12", 0xc0e: "Cortex-A17", 0xc0f: "Cortex-A15",
        0xd03: "Cortex-A53", 0xd04: "Cortex-A35", 0xd05: "Cortex-A55", 0xd07: "Cortex-A57",
        0xd08: "Cortex-A72", 0xd09: "Cortex-A73", 0xd0a: "Cortex-A75", 0xd0b: "Cortex-A76",
        0xd0c: "Neoverse-N1", 0xd0d: "Cortex-A77", 0xd40: "Neoverse-V1", 0xd41: "Cortex-A78",
        0xd42: "Cortex-A78AE", 0xd44: "Cortex-X1", 0xd46: "Cortex-A510", 0xd47: "Cortex-A710",
        0xd48: "Cortex-X2", 0xd49: "Neoverse-N2", 0xd4b: "Cortex-A78C", 0xd4d: "Cortex-A715",
        0xd4e: "Cortex-X3", 0xd4f: "Neoverse-V2", 0xd80: "Cortex-A520", 0xd81: "Cortex-A720",
        0xd82: "Cortex-X4", 0xd84: "Neoverse-V3", 0xd85: "Cortex-X925", 0xd87: "Cortex-A725",
        0xd8e: "Neoverse-N3",
    },
    0x42: {0x100: "Brahma-B53", 0x516: "Vulcan"},
    0x43: {0x0a1: "ThunderX", 0x0a2: "ThunderX 81xx", 0x0a3: "ThunderX 83xx", 0x0af: "ThunderX2"},
    0x46: {0x001: "A64FX"},
    0x48: {0xd01: "TSV110 (Kunpeng 920)"},
    0x4e: {0x003: "Denver", 0x004: "Carmel"},
    0x51: {0x200: "Kryo", 0x801: "Kryo 2xx Silver", 0x803: "Kryo 3xx Silver", 0x804: "Kryo 4xx Gold",
           0x805: "Kryo 4xx Silver", 0xc00: "Falkor"},
    0x61: {0x022: "M1 Icestorm", 0x023: "M1 Firestorm", 0x024: "M1 Pro Icestorm", 0x025: "M1 Pro Firestorm",
           0x028: "M1 Max Icestorm", 0x029: "M1 Max Firestorm", 0x032: "M2 Blizzard", 0x033: "M2 Avalanche",
           0x034: "M2 Pro Blizzard", 0x035: "M2 Pro Avalanche", 0x038: "M2 Max Blizzard",
           0x039: "M2 Max Avalanche"},
    0xc0: {0xac3: "AmpereOne"},
}

MAX_SHOWN = 120  # a name is one table cell and one chart label

HYBRID = {"core": "P-core", "atom": "E-core"}


def _text(core, field):
    """The field as one line of text, or None: the record is untrusted, so anything that is not a
    non-empty text counts as not shown, and control characters never reach a table or a chart."""
    value = core.get(field)
    if not isinstance(value, str):
        return None
    value = " ".join(re.sub(r"[\x00-\x1f\x7f]", " ", value).split())[:MAX_SHOWN]
    return value or None


def _hex(value):
    """'0x41' (as /proc/cpuinfo writes it) as a number, or None."""
    if value is not None and re.fullmatch(r"0[xX][0-9a-fA-F]{1,8}", value):
        return int(value, 16)
    return None


def arm_name(implementer, part):
    """The core's name from ARM's implementer and part texts; the raw pair when not in the table."""
    number, part_number = _hex(implementer), _hex(part)
    known = PARTS.get(number, {}).get(part_number)
    if known:
        return known if number == 0x41 else "%s %s" % (IMPLEMENTERS[number], known)
    shown_part = "0x%03x" % part_number if part_number is not None else (part or "not shown")
    shown = "0x%02x" % number if number is not None else implementer
    if number in IMPLEMENTERS and number != 0x41:
        shown += " (%s)" % IMPLEMENTERS[number]
    return "ARM implementer %s part %s" % (shown, shown_part)


def core_name(core):
    """A one-line display name for a measurement's `core` object (a dict; any field may be
    missing or null): the ARM core decoded, else the RISC-V uarch, else the model name, with
    "(P-core)"/"(E-core)" for an Intel hybrid's core types."""
    if not isinstance(core, dict):
        return "core not shown"
    implementer, part = _text(core, "implementer"), _text(core, "part")
    if implementer is not None:
        name = arm_name(implementer, part)
    else:
        name = _text(core, "uarch") or _text(core, "model_name")
        if name is None and _text(core, "isa"):
            name = "RISC-V %s" % _text(core, "isa")
    name = name or "core not shown"
    hybrid = HYBRID.get(core.get("hybrid")) if isinstance(core.get("hybrid"), str) else None
    return "%s (%s)" % (name, hybrid) if hybrid else name
