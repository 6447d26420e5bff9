# shellcheck shell=sh
# bench/record's energy counters (-E): the powercap package zones and the hwmon energy and power
# sensors, read before and after each run and each throughput round, over an idle window before
# the runs, and (the power sensors) by the sampler; raw readings only: bench/report unwraps the
# counters and computes the joules. Sourced by the runner, beside it in a source tree and in its
# kit.

# Finds what can tell the energy used, as files below $sys: each source a line of
# $work/energy_sources ("kind<TAB>path below $sys<TAB>name<TAB>scope<TAB>range"), each file that
# is there but cannot be read a line of $work/energy_unreadable ("path<TAB>reason"). The kinds:
# powercap, a package zone's energy_uj (a counter of µJ that wraps at its max_energy_range_uj):
# the zones intel-rapl:N (the RAPL driver names AMD's zones so too) whose name is package-N,
# never their subzones (intel-rapl:N:M: core, uncore, dram, whose energy the package's holds), nor
# psys (the platform's), nor intel-rapl-mmio (the same package counter again); hwmon-energy, an
# energyN_input (a µJ counter); hwmon-power, a powerN_input (µW now), read by the sampler too.
# At most energy_sources_max sources, in the order found.
find_energy_sources() {
    : > "$work/energy_sources"
    : > "$work/energy_unreadable"
    energy_found=0
    for zone in "$sys"/class/powercap/*; do
        case ${zone##*/} in
            *-rapl:*:* | *\**) continue ;;
            *-rapl:[0-9]*) ;;
            *) continue ;;
        esac
        first_line "$zone/name"
        case $got in
            package-*) ;;
            *) continue ;;
        esac
        zone_name=$got
        first_line "$zone/max_energy_range_uj"
        energy_source powercap "$zone/energy_uj" "$zone_name" package "$got"
    done
    for sensor in "$sys"/class/hwmon/*/energy*_input "$sys"/class/hwmon/*/power*_input; do
        [ -e "$sensor" ] || continue
        first_line "${sensor%/*}/name"
        sensor_name=$got
        first_line "${sensor%_input}_label"
        case ${sensor##*/} in
            energy*) energy_source hwmon-energy "$sensor" "$sensor_name" "$got" "" ;;
            *) energy_source hwmon-power "$sensor" "$sensor_name" "$got" "" ;;
        esac
    done
}

# One source of kind $1, file $2, named $3, of scope $4 (a powercap zone's; an hwmon sensor's
# label) and range $5: in $work/energy_sources where it reads, else in $work/energy_unreadable.
energy_source() {
    energy_path=${2#"$sys"/}
    if [ ! -r "$2" ]; then
        # powercap's energy_uj is root's alone from Linux 5.10 (a side channel on the power drawn).
        printf '%s\tnot readable: permission\n' "$energy_path" >> "$work/energy_unreadable"
        return 0
    fi
    energy_value=""
    IFS= read -r energy_value < "$2" 2>/dev/null || true
    case $energy_value in
        '' | *[!0-9]*)
            printf '%s\tnot readable: reading it gave no number\n' "$energy_path" >> "$work/energy_unreadable"
            return 0
            ;;
    esac
    [ "$energy_found" -lt "$energy_sources_max" ] || return 0
    energy_found=$((energy_found + 1))
    # Names and labels are the kernel's and the firmware's: a tab would shift the columns.
    printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$energy_path" "$(printf '%s' "$3" | tr '\t' ' ')" \
        "$(printf '%s' "$4" | tr '\t' ' ')" "$5" >> "$work/energy_sources"
}

# Sets got to one reading of every source, "seconds value value ..." ("-" for one unread now),
# the seconds from the energy's origin by the wall clock ("-" without one): read by the shell.
energy_now() {
    read_wall_now
    if [ -n "$got" ]; then
        wall_seconds "$energy_origin" "$got"
    else
        got=-
    fi
    energy_line=$got
    for energy_file in $energy_files; do
        energy_value=""
        IFS= read -r energy_value < "$sys/$energy_file" 2>/dev/null || true
        case $energy_value in
            '' | *[!0-9]*) energy_value=- ;;
        esac
        energy_line="$energy_line $energy_value"
    done
    got=$energy_line
}

# Appends a reading of the power sensors alone ("seconds value ...") to $work/power_samples:
# the sampler's, about once a second, from which bench/report integrates their power.
power_sample() {
    [ -n "$power_files" ] || return 0
    energy_files_kept=$energy_files
    energy_files=$power_files
    energy_now
    energy_files=$energy_files_kept
    echo "$got" >> "$work/power_samples"
}

# Sets up the energy readings (-E): the sources, the files they read (below $sys, whose names
# hold no blank: class/powercap/intel-rapl:0/energy_uj), and the origin of their times.
start_energy() {
    find_energy_sources
    energy_files=$(cut -f 2 "$work/energy_sources" | tr '\n' ' ')
    power_files=$(awk -F '\t' '$1 == "hwmon-power" { printf "%s ", $2 }' "$work/energy_sources")
    : > "$work/power_samples"
    read_wall_now
    energy_origin=$got
}

# The idle window before the runs: a reading, energy_idle_seconds (limits) of sleep with the
# sampler reading the power sensors, a reading; in $work/energy_idle. The sleep is waited for, so
# that a signal ends the runner at once.
energy_idle() {
    [ -s "$work/energy_sources" ] || return 0
    echo "record: measuring the idle power for $energy_idle_seconds s before the runs" >&2
    energy_now
    echo "$got" > "$work/energy_idle"
    [ -z "$power_files" ] || start_sampler power_sample
    sleep "$energy_idle_seconds" &
    running=$!
    wait "$running" || true
    running=""
    [ -z "$power_files" ] || stop_sampler
    energy_now
    echo "$got" >> "$work/energy_idle"
}

# Appends a reading to file $1 when -E asked for them and there is something to read.
energy_reading() {
    [ -n "$energy" ] && [ -s "$work/energy_sources" ] || return 0
    energy_now
    echo "$got" >> "$1"
}

# The readings of file $1 ("seconds value ..." lines) as a JSON list of [seconds, value, ...],
# null for what was not read.
energy_readings_json() {
    awk '{
            printf "%s[", (NR > 1 ? ", " : "")
            for (i = 1; i <= NF; i++) printf "%s%s", (i > 1 ? ", " : ""), ($i == "-" ? "null" : $i)
            printf "]"
        }' "$1"
}

# The power samples as JSON: of more than samples_kept, each stretch of consecutive ones as one,
# its last time and each sensor's mean, so that the integral over the stretch is kept.
power_samples_json() {
    sampled=$(wc -l < "$work/power_samples")
    every=$(((sampled + samples_kept - 1) / samples_kept))
    awk -v every="$every" '
        function write(   i) {
            if (!taken) return
            printf "%s[%s", (written++ ? ", " : ""), time
            for (i = 2; i <= columns; i++) printf ", %s", (count[i] ? sprintf("%.0f", sum[i] / count[i]) : "null")
            printf "]"
            taken = 0
            for (i = 2; i <= columns; i++) sum[i] = count[i] = 0
        }
        {
            time = ($1 == "-") ? "null" : $1
            columns = NF
            for (i = 2; i <= NF; i++) if ($i != "-") { sum[i] += $i; count[i]++ }
            if (++taken >= every) write()
        }
        END { write() }' "$work/power_samples"
}

# The record's energy: null without -E; else its sources, the files that could not be read, why
# none can be where none is, the idle window and the power samples (docs/record-schema.md).
energy_json() {
    if [ -z "$energy" ]; then
        printf 'null'
        return 0
    fi
    printf '{"sources": ['
    energy_sep=""
    while IFS="$tab" read -r kind path name scope range; do
        printf '%s\n    {"kind": "%s", "path": ' "$energy_sep" "$kind"
        json_string "$path"
        printf ', "name": '
        json_or_null "$name"
        printf ', "scope": '
        json_or_null "$scope"
        printf ', "max_energy_range_uj": '
        integer_or_null "$range"
        case $kind in
            hwmon-power) printf ', "unit": "uW"}' ;;
            *) printf ', "unit": "uJ"}' ;;
        esac
        energy_sep=,
    done < "$work/energy_sources"
    printf '],\n    "unreadable": ['
    energy_sep=""
    while IFS="$tab" read -r path reason; do
        printf '%s{"path": ' "$energy_sep"
        json_string "$path"
        printf ', "reason": '
        json_string "$reason"
        printf '}'
        energy_sep=", "
    done < "$work/energy_unreadable"
    printf '],\n    "none": '
    if [ -s "$work/energy_sources" ]; then
        printf 'null'
    elif [ -s "$work/energy_unreadable" ]; then
        first_line "$work/energy_unreadable"
        json_string "${got#*"$tab"}"
    else
        printf '"no powercap package zone and no hwmon energy or power sensor"'
    fi
    printf ', "idle_seconds": %s, "idle": [' "$energy_idle_seconds"
    [ ! -s "$work/energy_idle" ] || energy_readings_json "$work/energy_idle"
    printf '],\n    "power_samples": ['
    [ ! -s "$work/power_samples" ] || power_samples_json
    printf ']}'
}
