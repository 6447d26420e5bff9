# shellcheck shell=sh
# bench/record's writing of JSON: texts escaped and cut, numbers checked, and each part of the
# record (the facts of the CPUs, the signals, the snapshots, the samples, the runs' times, the
# clock) written as docs/record-schema.md describes it. Sourced by the runner, beside it in a
# source tree and in its kit.

# A JSON string literal for $1: quotes, backslashes and control characters escaped, and every
# byte that is not part of a well-formed UTF-8 sequence replaced with U+FFFD; cut at the
# record_text_max characters that bench/report reads of a text.
json_string() {
    # Most texts need no escaping: they are written as they are, without two more processes.
    case $1 in
        *[!A-Za-z0-9\ ._,:/@+=\(\)-]*) ;;
        *)
            if [ "${#1}" -le "$record_text_max" ]; then
                printf '"%s"' "$1"
                return 0
            fi
            ;;
    esac
    printf '%s' "$1" | od -An -v -tu1 | awk -v most="$record_text_max" '
        { for (i = 1; i <= NF; i++) b[++n] = $i + 0 }
        END {
            out = "\""
            i = 1
            while (i <= n && characters++ < most) {
                c = b[i]
                if (c < 128) {
                    if (c == 34) out = out "\\\""
                    else if (c == 92) out = out "\\\\"
                    else if (c < 32 || c == 127) out = out sprintf("\\u%04x", c)
                    else out = out sprintf("%c", c)
                    i++
                    continue
                }
                # The length a lead byte announces and the range of the byte after it.
                len = 0; lo = 128; hi = 191
                if (c >= 194 && c <= 223) len = 2
                else if (c >= 224 && c <= 239) { len = 3; if (c == 224) lo = 160; if (c == 237) hi = 159 }
                else if (c >= 240 && c <= 244) { len = 4; if (c == 240) lo = 144; if (c == 244) hi = 143 }
                ok = len > 0 && i + len - 1 <= n
                for (j = 1; ok && j < len; j++) {
                    d = b[i + j]
                    if (j == 1 && (d < lo || d > hi)) ok = 0
                    if (j > 1 && (d < 128 || d > 191)) ok = 0
                }
                if (ok) {
                    for (j = 0; j < len; j++) out = out sprintf("%c", b[i + j])
                    i += len
                } else {
                    out = out "\\ufffd"
                    i++
                }
            }
            printf "%s\"", out
        }'
}

# A JSON string for $1, or null when it is empty: what the system does not show is not guessed.
json_or_null() {
    if [ -n "$1" ]; then json_string "$1"; else printf 'null'; fi
}

# Whether $1 is a JSON number: nothing read from the system reaches the record unchecked.
is_number() {
    case ${1#-} in
        '' | *[!0-9.]* | .* | *. | *.*.* | 0[0-9]*) return 1 ;;
    esac
}

# Whether $1 is a JSON integer.
is_integer() {
    case $1 in
        *.*) return 1 ;;
    esac
    is_number "$1"
}

# $1 when it is a JSON number, else null.
number_or_null() {
    if is_number "$1"; then printf '%s' "$1"; else printf 'null'; fi
}

# $1 when it is a JSON integer, else null.
integer_or_null() {
    if is_integer "$1"; then printf '%s' "$1"; else printf 'null'; fi
}

# kHz $1 as MHz, or null. Leading zeros (no kernel writes them) make the shell's arithmetic read
# octal, or fail: that is left to a subshell of its own.
mhz_or_null() {
    case $1 in
        '' | *[!0-9]*) printf 'null' ;;
        0?*) integer_or_null "$( (echo $(($1 / 1000))) 2>/dev/null)" ;;
        *) printf '%s' $(($1 / 1000)) ;;
    esac
}

# The facts that tell core types apart, of every allowed CPU, as JSON (the record's cpus): its
# cpufreq policy's cpuinfo_max_freq, and in core its /proc/cpuinfo lines, hybrid PMU,
# cpu_capacity, L3 and amd-pstate perf, so that bench/report can group the CPUs again. Each set
# of facts once, with the CPUs that show it (a CPU list), in the order of their first CPU: a
# server's 128 equal CPUs are one entry. Written by one awk whatever the CPUs: each text that
# needs escaping (few: a value a kind of core) is escaped once by json_string, the others as they are.
cpu_facts_json() {
    # The texts: cpuinfo's 16 fields, then the hybrid PMU and the L3's size and CPUs.
    awk -F '\t' -v most="$record_text_max" '
        function note(v) { if (v != "" && (length(v) > most + 0 || v !~ /^[-A-Za-z0-9 ._,:\/@+=()]*$/) && !(v in seen)) { seen[v] = 1; print v } }
        FILENAME == ARGV[1] { for (f = 2; f <= 17; f++) note($f); next }
        { note($2); note($7); note($8) }' "$work/cpuinfo" "$work/facts" > "$work/texts"
    : > "$work/escaped"
    while IFS= read -r escape_text; do
        printf '%s\t%s\n' "$escape_text" "$(json_string "$escape_text")" >> "$work/escaped"
    done < "$work/texts"
    awk -F '\t' '
        function text(v) { if (v == "") return "null"; if (v in escaped) return escaped[v]; return "\"" v "\"" }
        function whole(v) { return v ~ /^(0|[1-9][0-9]*)$/ ? v : "null" }
        function member(name, value) { return ", \"" name "\": " value }
        FILENAME == ARGV[1] { tab = index($0, "\t"); escaped[substr($0, 1, tab - 1)] = substr($0, tab + 1); next }
        FILENAME == ARGV[2] { identity[$1] = $0; next }
        {
            split(($1 in identity) ? identity[$1] : "", field, "\t")
            facts = "\"cpuinfo_max_khz\": " whole($4) ",\n      \"core\": {"
            for (f = 1; f <= 16; f++) facts = facts (f > 1 ? ", " : "") "\"" names[f] "\": " text(field[f + 1])
            facts = facts member("hybrid", text($2)) member("capacity", whole($3)) member("l3_size", text($7)) \
                member("l3_cpus", text($8)) member("amd_highest_perf", whole($5)) \
                member("amd_prefcore_ranking", whole($6)) "}"
            # The CPUs of each set of facts, a CPU list, as they come (ascending).
            if (!(facts in first)) { order[++sets] = facts; first[facts] = last[facts] = $1; next }
            if ($1 == last[facts] + 1) { last[facts] = $1; next }
            done[facts] = done[facts] range(facts) ","
            first[facts] = last[facts] = $1
        }
        function range(facts) { return first[facts] == last[facts] ? first[facts] : first[facts] "-" last[facts] }
        BEGIN {
            split("model_name implementer part variant revision uarch isa machine_type mhz_dynamic mhz_static " \
                "cpu cpu_clock cpu_revision mvendorid marchid mimpid", names, " ")
        }
        END {
            printf "["
            for (i = 1; i <= sets; i++)
                printf "%s\n    {\"cpus\": \"%s\", %s}", (i > 1 ? "," : ""), done[order[i]] range(order[i]), order[i]
            printf "]"
        }' "$work/escaped" "$work/cpuinfo" "$work/facts"
}

# What shows a hypervisor, each as the system gives it, as JSON (the record's
# system.virtualisation): /sys/hypervisor/type (Xen); the x86 CPU flag; the device tree's
# hypervisor node (guests booted with a device tree, as ARM ones often are, and KVM's on POWER;
# arm64 cpuinfo has no such flag) and its first compatible; IBM Z's /proc/sysinfo, its first
# virtual machine level's control program and its logical partition; POWER's lparcfg and the
# system type it names; DMI's system vendor and product name (ARM guests booted with ACPI, such
# as a cloud's). bench/report says from these which hypervisor, if any, the machine runs under.
virtualisation_json() {
    first_line "$sys/hypervisor/type"
    printf '{"hypervisor_type": '
    json_or_null "$got"
    flag=false
    if grep -qw hypervisor "$proc/cpuinfo" 2>/dev/null; then flag=true; fi
    node=false compatible=""
    for candidate_node in "$proc/device-tree/hypervisor" "$sys/firmware/devicetree/base/hypervisor"; do
        if [ "$node" = false ] && [ -d "$candidate_node" ]; then
            node=true
            # compatible holds NUL-separated texts, the most specific first ("xen,xen-4.17").
            compatible=$(tr '\000' '\n' < "$candidate_node/compatible" 2>/dev/null | sed -n '1p') || true
        fi
    done
    printf ', "cpuinfo_hypervisor_flag": %s, "device_tree_hypervisor": %s, "device_tree_compatible": ' "$flag" "$node"
    json_or_null "$compatible"
    sysinfo_read=""
    [ ! -r "$proc/sysinfo" ] || { sysinfo_facts "$proc/sysinfo" && sysinfo_read=$got; }
    printf ', "sysinfo_control_program": '
    json_or_null "${sysinfo_read%%"$tab"*}"
    partition=false
    case $sysinfo_read in *"$tab"yes"$tab"*) partition=true ;; esac
    printf ', "sysinfo_lpar": %s, "sysinfo_lpar_name": ' "$partition"
    json_or_null "${sysinfo_read##*"$tab"}"
    lparcfg=false system_type=""
    for candidate_lparcfg in "$proc/powerpc/lparcfg" "$proc/ppc64/lparcfg"; do
        if [ "$lparcfg" = false ] && [ -r "$candidate_lparcfg" ]; then
            lparcfg=true
            while IFS= read -r lparcfg_line; do
                case $lparcfg_line in system_type=*) system_type=${lparcfg_line#system_type=} ;; esac
            done < "$candidate_lparcfg"
        fi
    done
    printf ', "lparcfg": %s, "lparcfg_system_type": ' "$lparcfg"
    json_or_null "$system_type"
    first_line "$sys/class/dmi/id/sys_vendor"
    printf ', "dmi_sys_vendor": '
    json_or_null "$got"
    first_line "$sys/class/dmi/id/product_name"
    printf ', "dmi_product_name": '
    json_or_null "$got"
    printf '}'
}

# /proc/loadavg's three load averages as JSON, or null.
load_average_json() {
    first_line "$proc/loadavg"
    # shellcheck disable=SC2086 # the fields of the line
    set -- $got
    if [ $# -ge 3 ]; then
        printf '['
        number_or_null "$1"
        printf ', '
        number_or_null "$2"
        printf ', '
        number_or_null "$3"
        printf ']'
    else
        printf 'null'
    fi
}

# The emulation signals that gather_emulation_signals wrote, and cpuinfo's vendor_id, as JSON.
emulation_json() {
    printf '{'
    for signal in kernel_arch cpu_type code binfmt_misc; do
        fact_of "$signal" "$work/emulation"
        printf '"%s": ' "$signal"
        json_or_null "$got"
        printf ', '
    done
    vendor_id=false
    ! fact_of vendor_id "$work/cpuinfo.facts" || vendor_id=true
    vendor=$got
    fact_of implementer "$work/emulation"
    printf '"cpuinfo_vendor_id": %s, "cpuinfo_implementer": %s, "cpuinfo_vendor": ' "$vendor_id" "$got"
    json_or_null "$vendor"
    printf '}'
}

# Snapshot file $1 (take_snapshot's) as JSON.
snapshot_json() {
    # Written piece by piece: each value printed in place costs no subshell to hold it.
    snapshot_value "$1" load
    printf '{"load_average": %s, "cur_khz": ' "$got"
    snapshot_value "$1" cur
    integer_or_null "$got"
    printf ', "max_khz": '
    snapshot_value "$1" max
    integer_or_null "$got"
    printf ', "time_in_state": '
    snapshot_value "$1" time_in_state
    if [ -n "$got" ]; then
        # "kHz:ticks,kHz:ticks" from the snapshot, digits alone.
        awk -v tis="$got" 'BEGIN {
            n = split(tis, pairs, ",")
            printf "["
            for (i = 1; i <= n; i++) {
                split(pairs[i], pair, ":")
                sub(/^0+/, "", pair[1])
                printf "%s[%s, %s]", (i > 1 ? ", " : ""), (pair[1] == "" ? 0 : pair[1]), pair[2]
            }
            printf "]"
        }'
    else
        printf 'null'
    fi
    printf ', "total_trans": '
    snapshot_value "$1" total_trans
    integer_or_null "$got"
    printf ', "core_throttle_count": '
    snapshot_value "$1" core_throttle_count
    integer_or_null "$got"
    printf ', "package_throttle_count": '
    snapshot_value "$1" package_throttle_count
    integer_or_null "$got"
    printf ', "max_temp_c": '
    snapshot_value "$1" temp
    celsius_or_null "$got"
    printf ', "firmware_throttled": '
    snapshot_value "$1" firmware
    json_or_null "$got"
    printf ', "steal": '
    snapshot_value "$1" steal
    integer_or_null "$got"
    printf '}'
}

# Millidegrees Celsius $1 as a JSON number of degrees, or null.
celsius_or_null() {
    case $1 in
        '' | *[!0-9-]*) printf 'null' ;;
        *) number_or_null "$(awk -v t="$1" 'BEGIN { printf "%.1f", t / 1000 }')" ;;
    esac
}

# The samples in file $1 as JSON: how many, and each sample's clock as read (kHz) and hottest
# zone (degrees Celsius), null where unread, from which bench/report judges throttling: of more
# than samples_kept, each stretch of consecutive ones as one, its lowest clock and its hottest
# zone, samples_kept at most.
sampled_json() {
    awk -v kept="$samples_kept" '
        # As read, without leading zeros (JSON has none), as text: busybox awk takes 0-led numbers as octal.
        { clock = $1; if (clock !~ /^[0-9]+$/) clock = "null"; else if (sub(/^0+/, "", clock) && clock == "") clock = 0
          read[NR] = clock
          temp[NR] = ($2 ~ /^-?[0-9]+$/) ? $2 : "null" }
        END {
            every = int((NR + kept - 1) / kept)
            for (i = 1; i <= NR; i += every) {
                lowest = hottest = "null"
                for (j = i; j < i + every && j <= NR; j++) {
                    if (read[j] != "null" && (lowest == "null" || read[j] + 0 < lowest + 0)) lowest = read[j]
                    if (temp[j] != "null" && (hottest == "null" || temp[j] + 0 > hottest + 0)) hottest = temp[j]
                }
                clocks = clocks sep lowest
                temps = temps sep (hottest == "null" ? "null" : sprintf("%.1f", hottest / 1000))
                sep = ", "
            }
            printf "{\"samples\": %d, \"clocks_khz\": [%s], \"temps_c\": [%s]}", NR, clocks, temps
        }' "$1"
}

# The times of the runs and of the start-up runs before them, processor and wall seconds, as
# JSON members.
times_json() {
    printf '"times": ['
    json_numbers "$work/times"
    if [ -n "$wall_clock" ]; then
        printf '], "wall_times": ['
        json_numbers "$work/walls"
        printf ']'
    else
        printf '], "wall_times": null'
    fi
    printf ',\n      "startup_times": ['
    json_numbers "$work/startup_times"
    if [ -n "$wall_clock" ]; then
        printf '], "startup_wall_times": ['
        json_numbers "$work/startup_walls"
        printf ']'
    else
        printf '], "startup_wall_times": null'
    fi
}

# The numbers of file $1, one a line, as the inside of a JSON list.
json_numbers() {
    sep=""
    while read -r number; do
        printf '%s' "$sep"
        number_or_null "$number"
        sep=", "
    done < "$1"
}

# The clock facts of CPU $1 (none for ""), read from its cpufreq policy before its runs, as a
# JSON member, written piece by piece: each value printed in place costs no subshell to hold it.
# The core's identity is the record's cpus table's.
clock_json() {
    clock_policy=""
    if [ -n "$1" ]; then
        policy_of "$1"
        clock_policy=$got
    fi
    printf '"clock": {"driver": '
    policy_line "$clock_policy" scaling_driver
    json_or_null "$got"
    printf ', "governor": '
    policy_line "$clock_policy" scaling_governor
    json_or_null "$got"
    printf ', "min_mhz": '
    policy_line "$clock_policy" cpuinfo_min_freq
    mhz_or_null "$got"
    printf ', "max_mhz": '
    policy_line "$clock_policy" cpuinfo_max_freq
    mhz_or_null "$got"
    printf ', "cur_mhz": '
    policy_line "$clock_policy" scaling_cur_freq
    mhz_or_null "$got"
    printf '}'
}
