# shellcheck shell=sh
# bench/record's reading of the machine: the deliverables it takes, the first line of a file, CPU
# lists, the CPUs this process may use, /proc/cpuinfo and the sysfs facts of each CPU, the core
# types they make, the machine's own facts, and the signals of an emulator. Sourced by the
# runner, beside it in a source tree and in its kit.

# The facts of the deliverables come from the table the kit carries (deliverables.table, read
# with tools/deliverables.sh, both copied beside the runner; in a source tree, from its top).
known_deliverable() {
    case $1 in
        '' | *[!a-z0-9_]*) return 1 ;;
    esac
    case " $deliverables " in
        *" $1 "*) return 0 ;;
    esac
    return 1
}

# Sets got to the deliverable for a machine name as uname -m gives it; empty when there is none.
deliverable_for() {
    got=$(deliverable_for_machine "$1")
}

# Sets got to the qemu-user command, at the deliverable's baseline CPU, that runs deliverable $1
# elsewhere.
qemu_for() {
    got=$(deliverable_fact "$1" qemu) || got=""
}

# Sets got to the deliverables a kernel of machine $1 runs without an emulator: its own, and
# those the table says it also runs (space-separated).
native_deliverables() {
    if [ "$1" = "$machine" ] && [ -n "$machine_takes_known" ]; then
        got=$machine_takes
    else
        deliverable_for "$1"
    fi
    [ -z "$got" ] || got="$got $(deliverable_fact "$got" also_runs || true)"
}

# Sets got to the first line of file $1 (empty when unreadable): the one reader of a file's
# first line. The shell's read (which drops NUL bytes, as dash's and busybox's do), not head: a
# record reads hundreds of these, and a process each is most of the runner's own time on a small
# board.
first_line() {
    got=""
    [ ! -r "$1" ] || IFS= read -r got < "$1" 2>/dev/null || true
}

# Sets got to file $2 of cpufreq policy $1 (empty without a policy).
policy_line() {
    got=""
    [ -z "$1" ] || first_line "$1/$2"
}

# Sets got to the first line of file $1, or empty where it holds a tab or a carriage return,
# which would shift the columns of the tab-separated tables the facts go to.
cell_line() {
    first_line "$1"
    case $got in *"$tab"* | *"$cr"*) got="" ;; esac
}

# Whether $1 is a CPU list as the kernel writes one: 0-3,5 (no leading zeros, ranges ascending,
# no CPU past cpu_max of limits).
valid_cpulist() {
    printf '%s\n' "$1" | awk -F ',' -v most="$cpu_max" '
        function number(s) { return s ~ /^(0|[1-9][0-9]*)$/ && s + 0 <= most + 0 }
        NR > 1 || NF == 0 { exit 1 }
        {
            for (i = 1; i <= NF; i++) {
                parts = split($i, r, "-")
                if (parts == 1 && number(r[1])) continue
                if (parts == 2 && number(r[1]) && number(r[2]) && r[1] + 0 <= r[2] + 0) continue
                exit 1
            }
        }
        END { if (NR != 1) exit 1 }'
}

# The CPUs of a valid CPU list, one a line.
cpulist_expand() {
    printf '%s\n' "$1" | awk -F ',' '{
        for (i = 1; i <= NF; i++) {
            split($i, r, "-")
            last = (r[2] == "") ? r[1] : r[2]
            for (c = r[1] + 0; c <= last + 0; c++) print c
        }
    }'
}

# CPUs one a line (ascending) as a CPU list such as 0-3,5.
cpulist_compress() {
    awk 'function range() { return (first == last) ? first : first "-" last }
        NR == 1 { first = last = $1; next }
        $1 == last + 1 { last = $1; next }
        { out = out sep range(); sep = ","; first = last = $1 }
        END { if (NR) print out sep range() }'
}

# Sets got to the CPUs this process may run on, a CPU list: its affinity as taskset shows it,
# else the kernel's Cpus_allowed_list, else every processor in /proc/cpuinfo; of them, those
# online (Cpus_allowed_list holds offline CPUs too, which nothing can run on). Empty where none
# is shown.
allowed_cpus() {
    got=""
    list=""
    if command -v taskset > /dev/null 2>&1; then
        list=$(taskset -pc $$ 2>/dev/null | sed -n 's/.*: *//p') || true
    fi
    if ! valid_cpulist "$list"; then
        list=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' "$proc/self/status" 2>/dev/null) || true
    fi
    if ! valid_cpulist "$list"; then
        list=$(cut -f 1 "$work/cpuinfo" | sort -n | cpulist_compress)
    fi
    valid_cpulist "$list" || return 0
    first_line "$cpus/online"
    if valid_cpulist "$got"; then
        cpulist_expand "$got" > "$work/online"
        online=$(cpulist_expand "$list" | awk 'NR == FNR { online[$1] = 1; next } $1 in online' "$work/online" - |
            sort -n | cpulist_compress)
        [ -z "$online" ] || list=$online
    fi
    got=$list
}

# /proc/cpuinfo as one line per processor, read as each ISA writes it (tab-separated): number,
# model name (x86, some ARM), implementer, part, variant, revision (ARM's CPU ... lines), uarch,
# isa (RISC-V), machine type (IBM Z's machine, of its CPU's "cpu number" entry or its
# "processor N: ... machine = " line), cpu MHz dynamic and static (IBM Z), cpu, clock and
# revision (POWER), mvendorid, marchid, mimpid (RISC-V). A processor starts at "processor : N"
# (IBM Z: "cpu number : N"). A value that a processor's own entry lacks is the first one in the
# file: older 32-bit ARM kernels write the CPU's identity once, after all processors; an IBM Z
# machine type only a CPU's own. The machine's own lines go to file $1, "name<TAB>value" a line:
# vendor_id, the first one (x86 writes it in each processor's entry, IBM Z once before them);
# POWER's platform, model and machine, written after the last processor's entry.
cpuinfo_table() {
    : > "$1"
    [ -r "$proc/cpuinfo" ] || return 0
    awk -F ':' -v facts="$1" '
        function trim(s) { gsub(/\t/, " ", s); gsub(/^ +| +$/, "", s); return s }
        function processor(number) { if (!(number in seen)) { seen[number] = 1; cpu[++n] = number } }
        BEGIN {
            fields = split("model name,CPU implementer,CPU part,CPU variant,CPU revision,uarch,isa,machine," \
                "cpu MHz dynamic,cpu MHz static,cpu,clock,revision,mvendorid,marchid,mimpid", names, ",")
            for (f = 1; f <= fields; f++) field[names[f]] = f
            machine_type = field["machine"]
            current = ""
        }
        { key = trim($1); value = trim(substr($0, index($0, ":") + 1)) }
        /^[ \t]*$/ { entry = 0; next }
        (key == "processor" || key == "cpu number") && value ~ /^[0-9]+$/ {
            current = value + 0
            entry = 1
            processor(current)
            next
        }
        key ~ /^processor [0-9]+$/ {
            number = substr(key, 11) + 0
            processor(number)
            if (match(value, /machine = [^ ,]+/) && !((number, machine_type) in own))
                own[number, machine_type] = substr(value, RSTART + 10, RLENGTH - 10)
            next
        }
        key == "vendor_id" && !vendor++ { print "vendor_id\t" value > facts }
        !entry && (key == "platform" || key == "model" || key == "machine") {
            if (!(key in shown)) print key "\t" value > facts
            shown[key] = 1
            next
        }
        key in field {
            f = field[key]
            if (current != "" && !((current, f) in own)) own[current, f] = value
            if (f != machine_type && !(f in first)) first[f] = value
        }
        END {
            for (i = 1; i <= n; i++) {
                line = cpu[i]
                for (f = 1; f <= fields; f++) line = line "\t" (((cpu[i], f) in own) ? own[cpu[i], f] : first[f])
                print line
            }
        }' "$proc/cpuinfo"
}

# Sets got to the line of file $2 that starts with $1 and a tab (empty, and status 1, when none
# does): a CPU's line in the cpuinfo table or the facts, found by the shell, as they are read for
# each CPU measured.
row_of() {
    while IFS= read -r got; do
        case $got in "$1$tab"*) return 0 ;; esac
    done < "$2"
    got=""
    return 1
}

# Sets got to the value of fact $1 in file $2 of "name<TAB>value" lines (cpuinfo_table's facts of
# the machine, the emulation signals): empty, and status 1, where it holds none.
fact_of() {
    row_of "$1" "$2" || return 1
    got=${got#*"$tab"}
}

# Sets got to field $1 (1 for the first) of the tab-separated line $2.
field_of() {
    got=$2
    field_index=1
    while [ "$field_index" -lt "$1" ]; do
        case $got in
            *"$tab"*) got=${got#*"$tab"} ;;
            *) got="" ;;
        esac
        field_index=$((field_index + 1))
    done
    got=${got%%"$tab"*}
}

# Sets got to the cpufreq policy folder of CPU $1 (empty when it has none): its own cpuN/cpufreq,
# or the policy that names it in related_cpus or affected_cpus (space-separated CPUs).
policy_of() {
    if [ -d "$cpus/cpu$1/cpufreq" ]; then
        got="$cpus/cpu$1/cpufreq"
        return 0
    fi
    for candidate_policy in "$cpus"/cpufreq/policy*; do
        for list_file in related_cpus affected_cpus; do
            cell_line "$candidate_policy/$list_file"
            case " $got " in
                *" $1 "*)
                    got=$candidate_policy
                    return 0
                    ;;
            esac
        done
    done
    got=""
}

# What tells core types apart, a line per allowed CPU in $work/facts (tab-separated): CPU,
# hybrid PMU, cpu_capacity, its policy's cpuinfo_max_freq (kHz), amd_pstate_highest_perf,
# amd_pstate_prefcore_ranking, L3 size ("none" where the CPU shows its caches but no L3), the
# CPUs sharing that L3, and the policy folder. Empty where the system does not show it.
read_facts() {
    : > "$work/facts.read"
    while read -r cpu; do
        cell_line "$cpus/cpu$cpu/cpu_capacity"
        capacity=$got
        policy_of "$cpu"
        policy=$got
        top="" highest="" ranking=""
        if [ -n "$policy" ]; then
            cell_line "$policy/cpuinfo_max_freq"
            top=$got
            cell_line "$policy/amd_pstate_highest_perf"
            highest=$got
            cell_line "$policy/amd_pstate_prefcore_ranking"
            ranking=$got
        fi
        l3="" l3_cpus=""
        cell_line "$cpus/cpu$cpu/cache/index3/level"
        if [ "$got" = 3 ]; then
            cell_line "$cpus/cpu$cpu/cache/index3/size"
            l3=$got
            cell_line "$cpus/cpu$cpu/cache/index3/shared_cpu_list"
            l3_cpus=$got
        elif [ -r "$cpus/cpu$cpu/cache/index0/level" ]; then
            l3=none
        fi
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$cpu" "" "$capacity" "$top" "$highest" "$ranking" \
            "$l3" "$l3_cpus" "$policy" >> "$work/facts.read"
    done < "$work/allowed"
    # The hybrid PMU of each, in one pass; the first list that names a CPU is its kind.
    awk -F '\t' -v OFS='\t' 'FILENAME == ARGV[1] { if (!($1 in kind)) kind[$1] = $2; next } { $2 = kind[$1]; print }' \
        "$work/hybrid" "$work/facts.read" > "$work/facts"
}

# Sorts the allowed CPUs into core types by every signal at once, to choose the CPUs to measure
# (bench/report groups them again, by the same rule, from the facts the record holds): two CPUs
# are one type when no signal tells them apart. Writes "first CPU<TAB>CPU list" a type to
# $work/types and sets got to the signals that split them, comma-separated ("none" for one type).
#
# Texts are compared as they are: the hybrid PMU, the L3 size, and /proc/cpuinfo's model name,
# implementer, part, variant, uarch, isa, IBM Z's machine type, POWER's cpu, RISC-V's mvendorid and
# marchid (not the revisions, nor the clocks). Numbers (cpu_capacity, the top
# clock, amd-pstate's highest perf and prefcore ranking) vary a little from core to core within
# one kind (binning, preferred cores), so they split only where a value is more than
# core_type_step_percent (limits) above the next lower one. A signal that is silent about any of the CPUs is passed over.
find_core_types() {
    read_facts
    awk -F '\t' -v by_file="$work/types_by" -v step="$core_type_step_percent" '
        FILENAME == ARGV[1] { identity[$1] = $2 "\t" $3 "\t" $4 "\t" $5 "\t" $7 "\t" $8 "\t" $9 "\t" $12 "\t" $15 "\t" $16; next }
        {
            n++
            cpu[n] = $1
            for (s = 1; s <= 6; s++) value[n, s] = $(s + 1)
            value[n, 7] = ($1 in identity) ? identity[$1] : ""
        }
        END {
            split("intel-hybrid,cpu_capacity,cpufreq,amd-pstate,amd-pstate,l3,cpuinfo", name, ",")
            split("0,1,1,1,1,0,0", numeric, ",")
            by = ""
            for (s = 1; s <= 7; s++) {
                silent = 0
                for (i = 1; i <= n; i++) {
                    v = value[i, s]
                    if (v == "" || (numeric[s] && v !~ /^[0-9]+$/)) silent = 1
                }
                for (i = 1; i <= n; i++) class[i, s] = 0
                if (silent) continue
                # The distinct values in order (few: a value per kind of core, or per core).
                m = 0
                split("", seen)
                for (i = 1; i <= n; i++) {
                    v = value[i, s]
                    if (v in seen) continue
                    seen[v] = 1
                    m++
                    for (j = m; j > 1 && (numeric[s] ? distinct[j - 1] + 0 > v + 0 : distinct[j - 1] > v); j--)
                        distinct[j] = distinct[j - 1]
                    distinct[j] = v
                }
                classes = 1
                for (j = 1; j <= m; j++) {
                    if (j > 1 && (!numeric[s] || 100 * distinct[j] > (100 + step) * distinct[j - 1])) classes++
                    class_of[distinct[j]] = classes
                }
                for (i = 1; i <= n; i++) class[i, s] = class_of[value[i, s]]
                if (classes > 1 && index("," by ",", "," name[s] ",") == 0) by = by (by == "" ? "" : ",") name[s]
            }
            for (i = 1; i <= n; i++) {
                key = ""
                for (s = 1; s <= 7; s++) key = key ":" class[i, s]
                print cpu[i] "\t" key
            }
            print (by == "" ? "none" : by) > by_file
        }' "$work/cpuinfo" "$work/facts" > "$work/keys"
    # Types numbered in the order of their first CPU.
    awk -F '\t' '!($2 in type) { type[$2] = ++types } { print type[$2] "\t" $1 }' "$work/keys" > "$work/typed"
    : > "$work/types"
    cut -f 1 "$work/typed" | sort -un | while read -r type; do
        list=$(awk -F '\t' -v type="$type" '$1 == type { print $2 }' "$work/typed" | cpulist_compress)
        printf '%s\t%s\n' "${list%%[-,]*}" "$list" >> "$work/types"
    done
    first_line "$work/types_by"
}

# Sets got to the number of lines of file $1, counted by the shell.
lines_in() {
    got=0
    while IFS= read -r _; do got=$((got + 1)); done < "$1"
}

# Whether CPU $1 is in CPU list $2 (as cpulist_compress writes one), by the shell's arithmetic.
in_cpulist() {
    ranges=$2,
    while [ -n "$ranges" ]; do
        range=${ranges%%,*}
        ranges=${ranges#*,}
        case $range in
            *-*) [ "$1" -lt "${range%-*}" ] || [ "$1" -gt "${range#*-}" ] || return 0 ;;
            "$1") return 0 ;;
        esac
    done
    return 1
}

# Sets got to the CPU list of the core type that CPU $1 belongs to.
type_cpus_of() {
    while IFS="$tab" read -r _ got; do
        in_cpulist "$1" "$got" && return 0
    done < "$work/types"
    got=""
}

# Sets got to the device tree's model (a board's name), NUL bytes dropped; empty without one.
board_model() {
    got=""
    for file in "$proc/device-tree/model" "$sys/firmware/devicetree/base/model"; do
        if [ -r "$file" ]; then
            got=$(tr -d '\000' < "$file")
            return 0
        fi
    done
}

# Sets got to the number of processor entries of /proc/cpuinfo; empty where it has none.
logical_cpus() {
    got=$(grep -c '^processor' "$proc/cpuinfo" 2>/dev/null) || true
    [ "${got:-0}" != 0 ] || got=""
}

# Sets got to "on" or "off" as cpufreq/boost, else intel_pstate/no_turbo inverted, says; empty
# where neither does.
boost() {
    first_line "$cpus/cpufreq/boost"
    case $got in
        1) got=on ;;
        0) got=off ;;
        *)
            first_line "$cpus/intel_pstate/no_turbo"
            case $got in
                0) got=on ;;
                1) got=off ;;
                *) got="" ;;
            esac
            ;;
    esac
}

# Sets got to what IBM Z's /proc/sysinfo (file $1) says of the machine the kernel runs in, blanks
# squeezed, tab-separated: the control program of its first virtual machine level, VM00, the one the
# kernel runs in (lscpu and the kernel's own machine detection read that level: "z/VM 7.2.0",
# "KVM/Linux"); "yes" where it describes a logical partition (every IBM Z kernel runs in one);
# the partition's name.
sysinfo_facts() {
    got=$(awk -F ':' '
        function squeeze(s) { gsub(/[ \t]+/, " ", s); gsub(/^ | $/, "", s); return s }
        { key = squeeze($1); value = squeeze(substr($0, index($0, ":") + 1)) }
        key ~ /^VM[0-9][0-9] Control Program$/ && value != "" && program == "" { program = value }
        key == "LPAR Number" || key == "LPAR Name" { partition = "yes" }
        key == "LPAR Name" && name == "" { name = value }
        END { printf "%s\t%s\t%s\n", program, partition, name }' "$1")
}

# Sets got to the clock ticks per second of /proc/stat (getconf CLK_TCK); empty where there is
# no getconf (busybox).
user_hz() {
    got=""
    if command -v getconf > /dev/null 2>&1; then got=$(getconf CLK_TCK 2>/dev/null) || got=""; fi
}

# Sets got to CPU $1's steal ticks: the 8th number of its line in /proc/stat (read by the shell:
# the CPUs' lines come first); empty where not shown.
steal_of() {
    got=""
    [ -r "$proc/stat" ] || return 0
    while read -r stat_name _ _ _ _ _ _ _ stat_steal _; do
        if [ "$stat_name" = "cpu$1" ]; then
            got=$stat_steal
            return 0
        fi
    done < "$proc/stat"
}

# Sets got to the hottest thermal zone, millidegrees Celsius (empty when none can be read).
# Compared by the shell, as every snapshot and sample reads the zones; a value too long for its
# arithmetic (no zone writes one) goes to awk, which compares any.
hottest_temp() {
    hottest=""
    for zone in "$sys"/class/thermal/thermal_zone*/temp; do
        first_line "$zone"
        case ${got#-} in
            '' | *[!0-9]*) continue ;;
        esac
        if [ "${#got}" -gt 15 ]; then
            got=$(for any_zone in "$sys"/class/thermal/thermal_zone*/temp; do
                first_line "$any_zone"
                printf '%s\n' "$got"
            done | awk '/^-?[0-9]+$/ && (max == "" || $1 + 0 > max + 0) { max = $1 } END { if (max != "") print max }')
            return 0
        fi
        if [ -z "$hottest" ] || [ "$got" -gt "$hottest" ]; then hottest=$got; fi
    done
    got=$hottest
}

# Sets got to the firmware's get_throttled (hexadecimal), or empty.
firmware_throttled() {
    first_line "$sys/devices/platform/soc/soc:firmware/get_throttled"
    case ${got#0x} in
        '' | *[!0-9a-fA-F]*) got="" ;;
    esac
}

# Sets got to the name of an enabled binfmt_misc entry whose magic matches the deliverable's
# first bytes (empty where none does): the kernel hands the deliverable to that entry's
# interpreter rather than running it.
binfmt_entry() {
    for entry in "$proc"/sys/fs/binfmt_misc/*; do
        case ${entry##*/} in register | status) continue ;; esac
        first_line "$entry"
        if [ "$got" != enabled ]; then continue; fi
        offset=$(sed -n 's/^offset \([0-9][0-9]*\)$/\1/p' "$entry")
        magic=$(sed -n 's/^magic \([0-9a-f][0-9a-f]*\)$/\1/p' "$entry")
        mask=$(sed -n 's/^mask \([0-9a-f][0-9a-f]*\)$/\1/p' "$entry")
        [ -n "$magic" ] || continue
        bytes=$(od -An -v -tx1 -j "${offset:-0}" -N $((${#magic} / 2)) "$program" | tr -d ' \n')
        if awk -v magic="$magic" -v mask="$mask" -v bytes="$bytes" '
            function byte(s, i) { return index("0123456789abcdef", substr(s, 2 * i - 1, 1)) * 16 - 16 + index("0123456789abcdef", substr(s, 2 * i, 1)) - 1 }
            function and(a, b,   bit, r) { r = 0; for (bit = 128; bit >= 1; bit /= 2) if (a >= bit) { a -= bit; if (b >= bit) { b -= bit; r += bit } } else if (b >= bit) b -= bit; return r }
            BEGIN {
                if (length(bytes) != length(magic)) exit 1
                for (i = 1; i <= length(magic) / 2; i++) {
                    m = (mask == "") ? 255 : byte(mask, i)
                    if (and(byte(bytes, i), m) != and(byte(magic, i), m)) exit 1
                }
            }'; then
            got=${entry##*/}
            return 0
        fi
    done
    got=""
}

# Sets got to the deliverable whose code the program holds: by its ELF header (elf_deliverable);
# by the deliverable's name when the program is not ELF. Empty for an ELF file that no
# deliverable is.
code_deliverable() {
    case $(od -An -v -tx1 -N 4 "$program" 2>/dev/null | tr -d ' \n') in
        7f454c46) elf_deliverable "$program" ;;
        *) got=$deliverable ;;
    esac
}

# The signals that tell whether the deliverable runs under an emulator, gathered once before the
# runs; the record keeps them as they are (its "emulation") and bench/report judges them
# (bench/benchtools/analyse/verdicts.py). First what qemu-user does not answer for the programs it runs
# (it answers uname with the guest's machine, and qemu 10, Debian 13's, answers /proc/cpuinfo
# with a cpuinfo of the guest's kind): kernel_arch, /proc/sys/kernel/arch (Linux 6.1 and later:
# the kernel's UTS machine); cpu_type, the type of the CPU's modalias in sysfs (drivers/base/cpu.c
# writes "cpu:type:<type>:feature:..."; x86 kernels write the type as "x86,venVVVVfamFFFFmodMMMM",
# arm64 kernels as their ELF platform, "aarch64"). Then code, the deliverable whose code the
# program holds; binfmt_misc, an enabled binfmt_misc entry that hands it to an interpreter (a
# 64-bit ARM board without 32-bit support runs armhf so); implementer, "true" where
# /proc/cpuinfo has ARM's CPU implementer lines, beside the vendor_id that cpuinfo_table keeps
# (x86's and IBM Z's; qemu 7.2, Debian 12's, passes the host's cpuinfo through). Written to
# $work/emulation, "name<TAB>value" a line, for emulation_json and runs_emulated (fact_of).
gather_emulation_signals() {
    first_line "$proc/sys/kernel/arch"
    printf 'kernel_arch\t%s\n' "$got" > "$work/emulation"
    first_line "$cpus/modalias"
    case $got in
        cpu:type:*)
            got=${got#cpu:type:}
            got=${got%%:*}
            ;;
        *) got="" ;;
    esac
    printf 'cpu_type\t%s\n' "$got" >> "$work/emulation"
    code_deliverable
    printf 'code\t%s\n' "$got" >> "$work/emulation"
    binfmt_entry
    printf 'binfmt_misc\t%s\n' "$got" >> "$work/emulation"
    implementer=false
    # Any processor with an implementer (the table's third field).
    while IFS= read -r cpuinfo_row; do
        field_of 3 "$cpuinfo_row"
        if [ -n "$got" ]; then
            implementer=true
            break
        fi
    done < "$work/cpuinfo"
    printf 'implementer\t%s\n' "$implementer" >> "$work/emulation"
}

# Whether /proc/cpuinfo holds lines that the kernel of this machine (uname -m) does not write
# itself: ARM's CPU implementer lines where its deliverable's table has no cpuinfo_implementer,
# a vendor_id that none of its cpuinfo_vendor_id patterns matches (x86 and IBM Z kernels both
# write one). A subshell: the patterns must not be expanded as file names.
cpuinfo_of_another() (
    set -f
    own=$machine_takes
    [ -n "$machine_takes_known" ] || { deliverable_for "$machine" && own=$got; }
    [ -n "$own" ] || return 1
    fact_of implementer "$work/emulation"
    if [ "$got" = true ] && [ "$(deliverable_fact "$own" cpuinfo_implementer || true)" != yes ]; then
        return 0
    fi
    fact_of vendor_id "$work/cpuinfo.facts" || return 1
    vendor=$got
    patterns=$(deliverable_fact "$own" cpuinfo_vendor_id || true)
    if [ -z "$vendor" ]; then
        [ -z "$patterns" ]
        return
    fi
    for pattern in $patterns; do
        # shellcheck disable=SC2254 # the table's patterns are meant to match
        case $vendor in $pattern) return 1 ;; esac
    done
    return 0
)

# Whether the signals show an emulator, for the closing summary alone: bench/report decides for
# the record, in the same order (tests/record_test.py checks that the two agree). The kernel's own
# machine does not run the code; -e; a binfmt_misc entry; uname -m does not take the deliverable
# (kernels older than 6.1 without /sys); cpuinfo of another architecture than uname -m.
runs_emulated() {
    kernel_machine=""
    fact_of kernel_arch "$work/emulation"
    kernel_arch=$got
    # No machine is named by the empty word: without kernel.arch, the table is not asked.
    if [ -n "$kernel_arch" ] && deliverable_for "$kernel_arch" && [ -n "$got" ]; then
        kernel_machine=$kernel_arch
    else
        fact_of cpu_type "$work/emulation"
        case $got in
            x86,*) kernel_machine=x86_64 ;;
            aarch64 | aarch64_be) kernel_machine=aarch64 ;;
        esac
    fi
    fact_of code "$work/emulation"
    code=$got
    if [ -n "$kernel_machine" ] && [ -n "$code" ]; then
        native_deliverables "$kernel_machine"
        case " $got " in
            *" $code "*) ;;
            *) return 0 ;;
        esac
    fi
    [ -z "$emulator" ] || return 0
    fact_of binfmt_misc "$work/emulation"
    [ -z "$got" ] || return 0
    native_deliverables "$machine"
    case " $got " in
        *" $deliverable "*) ;;
        *) return 0 ;;
    esac
    cpuinfo_of_another
}

# Sets got to the deliverable that file $1 is by its ELF header, as the table describes each
# (elf_class, elf_data, elf_machine, and the float ABI of elf_flags), in readelf -h's words;
# empty for any other file. The header is read into those words here, as readelf names them: its class, byte
# order, machine and, for 32-bit ARM and RISC-V, the float ABI of its flags.
elf_deliverable() {
    header=$(od -An -v -tu1 -N 52 "$1" 2>/dev/null | awk '
        { for (i = 1; i <= NF; i++) b[n++] = $i + 0 }
        function word(at, size,   v, i) {
            v = 0
            for (i = 0; i < size; i++) v = v * 256 + b[(b[5] == 1) ? at + size - 1 - i : at + i]
            return v
        }
        END {
            if (n < 52 || b[0] != 127 || b[1] != 69 || b[2] != 76 || b[3] != 70) exit
            if (b[4] != 1 && b[4] != 2 || b[5] != 1 && b[5] != 2) exit
            split("3=Intel 80386,40=ARM,62=Advanced Micro Devices X86-64,183=AArch64,243=RISC-V,21=PowerPC64," \
                "22=IBM S/390", known, ",")
            for (i in known) { split(known[i], pair, "="); names[pair[1]] = pair[2] }
            machine = word(18, 2)
            if (!(machine in names)) exit
            flags = word(b[4] == 1 ? 36 : 48, 4)
            abi = ""
            if (machine == 40 && int(flags / 1024) % 2) abi = "hard-float ABI"
            else if (machine == 40 && int(flags / 512) % 2) abi = "soft-float ABI"
            else if (machine == 243) {
                split("soft single double quad", kinds, " ")
                abi = kinds[int(flags / 2) % 4 + 1] "-float ABI"
            }
            printf "ELF%d\t%s endian\t%s\t%s\n", b[4] * 32, (b[5] == 1) ? "little" : "big", names[machine], abi
        }')
    got=""
    [ -n "$header" ] || return 0
    elf_class=${header%%"$tab"*}
    header=${header#*"$tab"}
    elf_data=${header%%"$tab"*}
    header=${header#*"$tab"}
    elf_machine=${header%%"$tab"*}
    elf_abi=${header#*"$tab"}
    for candidate in $(deliverables_where elf_machine "$elf_machine"); do
        [ "$(deliverable_fact "$candidate" elf_class)" = "$elf_class" ] || continue
        [ "$(deliverable_fact "$candidate" elf_data)" = "$elf_data" ] || continue
        case $(deliverable_fact "$candidate" elf_flags || true) in
            *-float\ ABI*)
                [ -n "$elf_abi" ] || continue
                case $(deliverable_fact "$candidate" elf_flags) in *"$elf_abi"*) ;; *) continue ;; esac
                ;;
        esac
        got=$candidate
        return 0
    done
}
