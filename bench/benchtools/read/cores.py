"""Names a measured core from the raw identity a run record holds (the board writes only what
/proc/cpuinfo and sysfs say; the name is decoded here, on the controller, from this one table).

ARM parts are those the Linux kernel lists in arch/arm64/include/asm/cputype.h as mainline had
it in November 2026 (its newest parts ARM's C1 family, 0xd8a-0xd90, and Qualcomm's Oryon X1,
0x001; the Cortex-A320 then under review is not in it), and the older 32-bit ones of
arch/arm/include/asm/cputype.h. A part number means something only together with its
implementer, so the table is keyed by both.

The other ISAs are named from their own cpuinfo lines, each with a table of its own: IBM Z by
the machine type of its CPUs (IBM_Z), POWER by the generation its cpu line names (POWER), RISC-V
by mvendorid and marchid (RISC_V), else its uarch.

names() names every measurement of one record so that two core types never share a name.
"""

import re

from .. import rules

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
        0xd00: "Foundation model", 0xd0f: "AEMv8 model",
        0xd03: "Cortex-A53", 0xd04: "Cortex-A35", 0xd05: "Cortex-A55", 0xd07: "Cortex-A57",
        0xd08: "Cortex-A72", 0xd09: "Cortex-A73", 0xd0a: "Cortex-A75", 0xd0b: "Cortex-A76",
        0xd0c: "Neoverse-N1", 0xd0d: "Cortex-A77", 0xd0e: "Cortex-A76AE", 0xd40: "Neoverse-V1",
        0xd41: "Cortex-A78", 0xd42: "Cortex-A78AE", 0xd44: "Cortex-X1", 0xd46: "Cortex-A510",
        0xd47: "Cortex-A710", 0xd48: "Cortex-X2", 0xd49: "Neoverse-N2", 0xd4b: "Cortex-A78C",
        0xd4c: "Cortex-X1C", 0xd4d: "Cortex-A715", 0xd4e: "Cortex-X3", 0xd4f: "Neoverse-V2",
        0xd80: "Cortex-A520", 0xd81: "Cortex-A720", 0xd82: "Cortex-X4", 0xd83: "Neoverse-V3AE",
        0xd84: "Neoverse-V3", 0xd85: "Cortex-X925", 0xd87: "Cortex-A725", 0xd89: "Cortex-A720AE",
        0xd8a: "C1-Nano", 0xd8b: "C1-Pro", 0xd8c: "C1-Ultra", 0xd8e: "Neoverse-N3", 0xd90: "C1-Premium",
    },
    0x42: {0x100: "Brahma-B53", 0x516: "Vulcan"},
    0x43: {0x0a1: "ThunderX", 0x0a2: "ThunderX 81xx", 0x0a3: "ThunderX 83xx", 0x0af: "ThunderX2",
           0x0b1: "OcteonTX2 98xx", 0x0b2: "OcteonTX2 96xx", 0x0b3: "OcteonTX2 95xx", 0x0b4: "OcteonTX2 95xxN",
           0x0b5: "OcteonTX2 95xxMM", 0x0b6: "OcteonTX2 95xxO"},
    0x46: {0x001: "A64FX"},
    0x48: {0xd01: "TSV110 (Kunpeng 920)", 0xd02: "HIP09", 0xd06: "HIP12"},
    0x4e: {0x003: "Denver", 0x004: "Carmel", 0x010: "Olympus"},
    0x50: {0x000: "X-Gene"},
    0x51: {0x001: "Oryon X1", 0x200: "Kryo", 0x800: "Kryo 2xx Gold (or Falkor v1)", 0x801: "Kryo 2xx Silver",
           0x802: "Kryo 3xx Gold", 0x803: "Kryo 3xx Silver", 0x804: "Kryo 4xx Gold", 0x805: "Kryo 4xx Silver",
           0xc00: "Falkor"},
    0x61: {0x022: "M1 Icestorm", 0x023: "M1 Firestorm", 0x024: "M1 Pro Icestorm", 0x025: "M1 Pro Firestorm",
           0x028: "M1 Max Icestorm", 0x029: "M1 Max Firestorm", 0x032: "M2 Blizzard", 0x033: "M2 Avalanche",
           0x034: "M2 Pro Blizzard", 0x035: "M2 Pro Avalanche", 0x038: "M2 Max Blizzard",
           0x039: "M2 Max Avalanche"},
    0x6d: {0xd49: "Azure Cobalt 100"},
    0xc0: {0xac3: "AmpereOne", 0xac4: "AmpereOne A"},
}

# AMD parts with two kinds of core under one model name, as AMD's product pages list them (for
# the Ryzen AI 300 parts: Zen 5 cores boosting to 5.0-5.1 GHz, Zen 5c cores to 3.3 GHz or less).
# The kind with the higher highest perf (else top clock) is the first.
AMD_KINDS = {
    "AMD Ryzen AI 9 HX 375": ("Zen 5", "Zen 5c"), "AMD Ryzen AI 9 HX 370": ("Zen 5", "Zen 5c"),
    "AMD Ryzen AI 9 365": ("Zen 5", "Zen 5c"), "AMD Ryzen AI 7 350": ("Zen 5", "Zen 5c"),
    "AMD Ryzen AI 5 340": ("Zen 5", "Zen 5c"),
}
AMD_CLASSES = ("fast cores", "compact cores")

# IBM Z machine types, as cpuinfo writes them (four hex digits), and the generation Linux names for
# each in arch/s390/kernel/processor.c, setup_elf_platform() (z196 to z16 as mainline has it since
# Linux 6.0; z17's 9175 and 9176 from "s390: Add z17 elf platform", Linux 6.15). Each generation's
# second type is its smaller model (z114, zBC12, z13s, z14 ZR1, z15 T02, z16 A02/AGZ), the same core.
IBM_Z = {
    "2817": "z196", "2818": "z196", "2827": "zEC12", "2828": "zEC12", "2964": "z13", "2965": "z13",
    "3906": "z14", "3907": "z14", "8561": "z15", "8562": "z15", "3931": "z16", "3932": "z16",
    "9175": "z17", "9176": "z17",
}

# POWER generations as the first word of cpuinfo's cpu line, as Linux writes it: the cpu_name of
# each entry of its table of 64-bit Book3S CPUs (arch/powerpc/kernel/cputable.c, and the header
# it includes for them since Linux 6.4), "POWER8 (raw)",
# "POWER9 (architected)", "Power11 (architected)", ..., to which cpuinfo adds ", altivec supported";
# a kernel that reads the CPU's features from the device tree writes the word alone ("POWER9,
# altivec supported"). "(architected)": the partition runs the generation's architecture, on it or
# on a later one (a POWER9 LPAR in POWER8 mode writes "POWER8 (architected)").
POWER = ("POWER7", "POWER7+", "POWER8", "POWER8E", "POWER8NVL", "POWER9", "POWER10", "Power11")

# RISC-V cores by mvendorid (the JEDEC code of the core's vendor) and marchid, as the kernel's perf
# events map them in tools/perf/pmu-events/arch/riscv/mapfile.csv (the names of its event folders:
# sifive/bullet, the U7 series' microarchitecture, once sifive/u74; sifive/p550; thead/c900-legacy,
# whose cores write 0 for both; starfive/dubhe-80 and -90; andes/ax45).
RISC_V = {
    (0x489, 0x8000000000000007): "SiFive Bullet", (0x489, 0x8000000000000008): "SiFive P550",
    (0x5b7, 0x0): "T-Head C900", (0x67e, 0x80000000db000080): "StarFive Dubhe-80",
    (0x67e, 0x80000000db000090): "StarFive Dubhe-90", (0x31e, 0x8000000000008a45): "Andes AX45",
}

MAX_SHOWN = 120  # a name is one table cell and one chart label

HYBRID = {"core": "P-core", "atom": "E-core", "lowpower": "LP E-core"}


def _text(core, field):
    """The field as one line of text, or None: the record is untrusted, so anything that is not a
    non-empty text counts as not shown, and control characters never reach a table or a chart."""
    value = core.get(field)
    if not isinstance(value, str):
        return None
    value = " ".join(rules.line(value).split())[:MAX_SHOWN]
    return value or None


def _hex(value, digits=8):
    """'0x41' (as /proc/cpuinfo writes it) as a number, or None."""
    if value is not None and re.fullmatch(r"0[xX][0-9a-fA-F]{1,%d}" % digits, value):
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


def ibm_z_name(machine_type):
    """An IBM Z core by its machine type ("8561"): "IBM z15 (8561)", else "IBM Z machine <type>"."""
    generation = IBM_Z.get(machine_type.upper())
    return "IBM %s (%s)" % (generation, machine_type) if generation else "IBM Z machine %s" % machine_type


def power_name(cpu):
    """A POWER core by cpuinfo's cpu line ("POWER9 (raw), altivec supported"): "IBM POWER9", with
    "(architected)" where the partition runs in that mode; the line as written for another word."""
    word = re.split(r"[ ,(]", cpu, 1)[0]
    if word not in POWER:
        return cpu
    return "IBM %s%s" % (word, " (architected)" if "(architected)" in cpu else "")


def risc_v_name(core):
    """A RISC-V core: by mvendorid and marchid where RISC_V knows them (with the uarch, where the
    kernel writes one, in brackets), else the uarch, else the two ids, else the isa; None without any."""
    uarch, isa = _text(core, "uarch"), _text(core, "isa")
    vendor, arch = _hex(_text(core, "mvendorid"), 16), _hex(_text(core, "marchid"), 16)
    known = RISC_V.get((vendor, arch))
    if known:
        return "%s (%s)" % (known, uarch) if uarch else known
    if uarch:
        return uarch
    if vendor is not None and arch is not None:
        return "RISC-V mvendorid 0x%x marchid 0x%x" % (vendor, arch)
    return "RISC-V %s" % isa if isa else None


def core_name(core):
    """A one-line display name for a measurement's `core` object (a dict; any field may be
    missing or null): the ARM core decoded, else IBM Z's machine type, POWER's cpu or the RISC-V
    core decoded, else the model name, with "(P-core)"/"(E-core)" for an Intel hybrid's core types."""
    if not isinstance(core, dict):
        return "core not shown"
    implementer, part = _text(core, "implementer"), _text(core, "part")
    if implementer is not None:
        name = arm_name(implementer, part)
    elif _text(core, "machine_type"):
        name = ibm_z_name(_text(core, "machine_type"))
    elif _text(core, "cpu"):
        name = power_name(_text(core, "cpu"))
    else:
        model = _text(core, "model_name")
        name = (risc_v_name(core) if model is None or _text(core, "uarch") else None) or model
    name = name or "core not shown"
    hybrid = HYBRID.get(core.get("hybrid")) if isinstance(core.get("hybrid"), str) else None
    return "%s (%s)" % (name, hybrid) if hybrid else name


def _integer(value):
    return value if rules.whole(value, 0) else None


def _ghz(mhz):
    return "%.2f GHz" % (mhz / 1000)


def _stepping(core):
    """ARM's variant and revision as lscpu shows them ("r4p0"), or None."""
    variant, revision = _hex(_text(core, "variant")), _text(core, "revision")
    if variant is None or revision is None or not revision.isdigit():
        return None
    return "r%dp%d" % (variant, int(revision))


def names(measurements, clocks=True):
    """Display names for the measurements of one record (dicts with `core` and `clock`; any part
    may be missing), so that two core types never share a name. A type is known by its
    core.cpus; measurements of one type (`record -c` on two CPUs of it) share their name.
    clocks=False names them without anything read from a clock, which a boost setting moves:
    the key that matches a core type to the same one in another record of its machine.

    Each is named by core_name(); where two types would share a name: Intel's E-cores that the
    kernel lists with the low-power E-cores (cpu_atom on kernels before 6.13) are told apart by
    the L3 (the LP E-cores have none, or not the P-cores') else the lower top clock; AMD's two
    kinds by highest perf, else top clock ("Zen 5"/"Zen 5c" for the parts in AMD_KINDS, else
    "fast cores"/"compact cores"), with the top clock where it differs; others by rXpY where
    it differs, then the top clock, then the L3 size, then the CPUs."""
    entries = []
    for entry in measurements:
        entry = entry if isinstance(entry, dict) else {}
        core = entry.get("core") if isinstance(entry.get("core"), dict) else {}
        clock = entry.get("clock") if isinstance(entry.get("clock"), dict) else {}
        entries.append({"core": core, "name": core_name(core), "top": _integer(clock.get("max_mhz")),
                        "type": _text(core, "cpus") or "measurement %d" % len(entries)})
    types = {}
    for entry in entries:
        types.setdefault(entry["type"], entry)
    kinds = list(types.values())  # one entry a type, in the record's order

    atoms = [kind for kind in kinds if kind["core"].get("hybrid") == "atom"]
    if len(atoms) > 1:
        p_l3 = {_text(kind["core"], "l3_cpus") for kind in kinds if kind["core"].get("hybrid") == "core"}
        low = [kind for kind in atoms if _text(kind["core"], "l3_size") == "none"
               or (p_l3 - {None} and _text(kind["core"], "l3_cpus") not in p_l3)]
        if (not low or len(low) == len(atoms)) and clocks:
            tops = [kind["top"] for kind in atoms if kind["top"] is not None]
            low = [kind for kind in atoms if tops and kind["top"] is not None and kind["top"] < max(tops)]
        for kind in low:
            kind["name"] = kind["name"].replace("(E-core)", "(LP E-core)")

    for same in _sharing(kinds):
        perfs = {_integer(kind["core"].get("amd_highest_perf")) for kind in same}
        if all((_text(kind["core"], "model_name") or "").startswith("AMD") for kind in same) and (
                clocks or len(perfs) > 1):
            ranked = sorted(same, key=lambda kind: (_integer(kind["core"].get("amd_highest_perf")) or 0,
                                                    kind["top"] or 0 if clocks else 0), reverse=True)
            model = _text(ranked[0]["core"], "model_name") or ""
            labels = next((pair for prefix, pair in AMD_KINDS.items() if model.startswith(prefix)), AMD_CLASSES)
            differ = clocks and len({kind["top"] for kind in same}) > 1
            for index, kind in enumerate(ranked):
                label = labels[0] if index == 0 else labels[1]
                kind["name"] += " (%s%s)" % (label, ", " + _ghz(kind["top"]) if differ and kind["top"] else "")
    for tell in (lambda kind: _stepping(kind["core"]) if _text(kind["core"], "implementer") else None,
                 lambda kind: _ghz(kind["top"]) if kind["top"] and clocks else None,
                 lambda kind: "L3 %s" % _text(kind["core"], "l3_size") if _text(kind["core"], "l3_size") else None,
                 lambda kind: "CPUs %s" % _text(kind["core"], "cpus") if _text(kind["core"], "cpus") else None):
        for same in _sharing(kinds):
            told = [tell(kind) for kind in same]
            if len(set(told)) > 1 and None not in told:
                for kind, text in zip(same, told):
                    kind["name"] += (" " if text.startswith("r") else ", ") + text if text else ""
    return [types[entry["type"]]["name"] for entry in entries]


def _sharing(kinds):
    """The groups of two or more types that share a name."""
    groups = {}
    for kind in kinds:
        groups.setdefault(kind["name"], []).append(kind)
    return [group for group in groups.values() if len(group) > 1]


# -- core types -----------------------------------------------------------------------------------

# What tells core types apart, in the order a record's core_types_by names them: (name, the
# facts of a CPU -> its value, whether the value is a number). A record's cpus table holds them
# for every CPU the runner could use (docs/record-schema.md).
IDENTITY = ("model_name", "implementer", "part", "variant", "uarch", "isa", "machine_type", "cpu", "mvendorid",
            "marchid")  # cpuinfo's lines, not the revisions nor the clocks
SIGNALS = (("intel-hybrid", lambda cpu: cpu["core"].get("hybrid"), False),
           ("cpu_capacity", lambda cpu: cpu["core"].get("capacity"), True),
           ("cpufreq", lambda cpu: cpu.get("cpuinfo_max_khz"), True),
           ("amd-pstate", lambda cpu: cpu["core"].get("amd_highest_perf"), True),
           ("amd-pstate", lambda cpu: cpu["core"].get("amd_prefcore_ranking"), True),
           ("l3", lambda cpu: cpu["core"].get("l3_size"), False),
           # None where cpuinfo says nothing of the CPU.
           ("cpuinfo", lambda cpu: tuple(cpu["core"].get(name) for name in IDENTITY)
            if any(cpu["core"].get(name) is not None for name in IDENTITY) else None, False))


def core_types(cpus, step_percent):
    """The core types of the CPUs (a list of {"cpu": number, "cpuinfo_max_khz": ..., "core": {...}},
    in the order of their numbers), grouped by every signal at once: two CPUs are one type when no
    signal tells them apart; (the types, each a list of CPU numbers, in the order of their first
    CPU; the names of the signals that took more than one value, in SIGNALS' order).

    A signal that is silent about any of the CPUs is passed over. Texts are compared as they are;
    numbers vary a little from core to core within one kind (binning, preferred cores), so a
    number splits the CPUs only where a value is more than step_percent above the next lower one."""
    keys = {cpu["cpu"]: [] for cpu in cpus}
    by = []
    for name, value_of, numeric in SIGNALS:
        values = [value_of(cpu) for cpu in cpus]
        if any(value is None or numeric and not rules.whole(value, 0) for value in values):
            continue
        classes = {}
        if numeric:
            count, lower = 0, None
            for value in sorted(set(values)):
                if lower is None or 100 * value > (100 + step_percent) * lower:
                    count += 1
                classes[value] = count
                lower = value
        else:
            classes = {value: index for index, value in enumerate(dict.fromkeys(values))}
        for cpu, value in zip(cpus, values):
            keys[cpu["cpu"]].append(classes[value])
        if len(set(classes.values())) > 1 and name not in by:
            by.append(name)
    types = {}
    for cpu in cpus:
        types.setdefault(tuple(keys[cpu["cpu"]]), []).append(cpu["cpu"])
    return list(types.values()), by


def cpu_list(numbers):
    """CPU numbers (ascending) as a CPU list as the kernel writes one: 0-3,5."""
    ranges = []
    for number in numbers:
        if ranges and number == ranges[-1][1] + 1:
            ranges[-1][1] = number
        else:
            ranges.append([number, number])
    return ",".join(str(first) if first == last else "%d-%d" % (first, last) for first, last in ranges)
