# shellcheck shell=sh
# bench/record's runs: the wall clock, the snapshots and the sampler around the runs, each run and
# its result, the progress line and the closing summary, and the checks made before the first
# run. Sourced by the runner, beside it in a source tree and in its kit.

# Sets got to the wall clock's unit: ns from date +%s%N where it gives digits (GNU), else cs
# from /proc/uptime (busybox date has no %N); empty where neither can be read. The real /proc:
# this is a clock, not a fact to fake.
choose_wall_clock() {
    got=$(date +%s%N 2>/dev/null) || true
    case $got in
        '' | *[!0-9]*) ;;
        *)
            if [ "${#got}" -gt 12 ]; then
                got=ns
                return 0
            fi
            ;;
    esac
    read_uptime_cs
    if [ -n "$got" ]; then got=cs; fi
}

# The wall clock as text: each copy of a throughput round (a shell of its own) reads the time the
# same way the runner does. Each sets got: the uptime's "123.45" is read by the shell, not by a
# process, as a throughput round reads the time twice for each copy.
# shellcheck disable=SC2016 # expanded where it runs
clock_code='
read_uptime_cs() {
    got=""
    uptime_line=""
    [ ! -r /proc/uptime ] || IFS= read -r uptime_line < /proc/uptime 2>/dev/null || true
    uptime_first=${uptime_line%%" "*}
    case $uptime_line:$uptime_first in
        *" "*:*[!0-9.]* | *" "*:*.*.*) ;;
        *" "*:[0-9]*.[0-9][0-9]) got=${uptime_first%.*}${uptime_first#*.} ;;
    esac
}

read_wall_now() {
    case $wall_clock in
        ns) got=$(date +%s%N) ;;
        cs) read_uptime_cs ;;
        *) got="" ;;
    esac
}'
eval "$clock_code"

# Sets got to the seconds between two read_wall_now readings, by the shell's arithmetic.
wall_seconds() {
    wall_diff=$(($2 - $1))
    wall_sign=""
    if [ "$wall_diff" -lt 0 ]; then wall_sign=- wall_diff=$((-wall_diff)); fi
    case $wall_clock in
        ns)
            wall_fraction=00000$((wall_diff % 1000000000 / 1000))
            got=$wall_sign$((wall_diff / 1000000000)).${wall_fraction#"${wall_fraction%??????}"}
            ;;
        cs)
            wall_fraction=0$((wall_diff % 100))
            got=$wall_sign$((wall_diff / 100)).${wall_fraction#"${wall_fraction%??}"}
            ;;
        *) got="" ;;
    esac
}

# Writes CPU $1's clock and throttle facts ("name value" lines) to file $3; $2 is its policy.
take_snapshot() {
    {
        # Each value printed in place: no subshell to hold it.
        printf 'load '
        load_average_json
        echo
        policy_line "$2" scaling_cur_freq
        echo "cur $got"
        policy_line "$2" scaling_max_freq
        echo "max $got"
        if [ -n "$2" ] && [ -r "$2/stats/time_in_state" ]; then
            printf 'time_in_state '
            awk 'NF == 2 && $1 ~ /^[0-9]+$/ && $2 ~ /^[0-9]+$/ { printf "%s%s:%s", sep, $1, $2; sep = "," }' "$2/stats/time_in_state"
            echo
        fi
        policy_line "$2" stats/total_trans
        echo "total_trans $got"
        first_line "$cpus/cpu$1/thermal_throttle/core_throttle_count"
        echo "core_throttle_count $got"
        first_line "$cpus/cpu$1/thermal_throttle/package_throttle_count"
        echo "package_throttle_count $got"
        hottest_temp
        echo "temp $got"
        firmware_throttled
        echo "firmware $got"
        steal_of "$1"
        echo "steal $got"
    } > "$3"
}

# Sets got to the value named $2 in snapshot file $1 (read by the shell, as first_line is;
# values of several lines so named a line each).
snapshot_value() {
    got="" snapshot_found=""
    while IFS= read -r snapshot_line; do
        case $snapshot_line in
            "$2 "*)
                got=$got${snapshot_found:+$newline}${snapshot_line#"$2 "}
                snapshot_found=yes
                ;;
        esac
    done < "$1"
    while [ "${got%"$newline"}" != "$got" ]; do got=${got%"$newline"}; done
}

# One sample: the clock of the policy $1 (kHz) and the hottest zone, appended to file $2.
sample() {
    policy_line "$1" scaling_cur_freq
    sample_clock=$got
    hottest_temp
    sample_temp=$got
    # A value that could not be read (a file being rewritten) is "-", so the other keeps its column.
    echo "${sample_clock:--} ${sample_temp:--}" >> "$2"
    power_sample
}

# Runs the command given (a sample) about once a second in the background until stopped; the
# sleep is waited for so that a TERM ends the sampler at once and leaves no sleep behind. A runner killed with SIGKILL cannot
# stop it: once the runner ($$, here as in the runner) is gone, the sampler stops the run and
# removes what the runner would have, then ends.
start_sampler() {
    rm -f "$work/sampler.stop"
    (
        # A TERM that comes before the first sleep is started has no sleep to end.
        sleeper=""
        trap '[ -z "$sleeper" ] || kill "$sleeper" 2>/dev/null; exit 0' TERM
        while :; do
            sleep 1 &
            sleeper=$!
            wait "$sleeper" || true
            [ ! -e "$work/sampler.stop" ] || exit 0
            if ! kill -0 "$$" 2>/dev/null; then
                remove_leftovers
                exit 0
            fi
            "$@"
        done
    ) &
    sampler=$!
}

# The sampler ends at its TERM, or at its next wake-up where the TERM was lost: one that comes
# as the sampler starts, before it has set its trap, reaches the runner's handler that the
# subshell inherited, and dash and busybox sh drop it once the subshell sets its own (a run of
# a hundredth of a second stopped it so, and the runner waited for it for ever).
stop_sampler() {
    if [ -n "$sampler" ]; then
        : > "$work/sampler.stop"
        kill "$sampler" 2>/dev/null || true
        wait "$sampler" 2>/dev/null || true
        sampler=""
    fi
}

# Runs the deliverable once for n = $1, pinned as $pin says, into $work/out and $work/err; its
# exit status. In the background, waited for: a signal ends the runner at once, not after the
# run, and the cleanup stops the run: running names it, and $work/running for the sampler.
run_once() {
    # shellcheck disable=SC2086 # the pinning and emulator commands split on blanks
    run_waited "$work/out" "$work/err" $pin $emulator "$program" "$1"
}

# Runs the command given with its output in file $1 and its errors in file $2, in the background,
# waited for (as run_once says why); its exit status.
run_waited() {
    run_out=$1 run_err=$2
    shift 2
    "$@" > "$run_out" 2> "$run_err" &
    running=$!
    echo "$running" > "$work/running"
    run_status=0
    wait "$running" || run_status=$?
    running=""
    : > "$work/running"
    return "$run_status"
}

# Whether file $2 ($work/out when not given) is a run's result for n = $1: sets got to its
# seconds and its count line, tab-separated; else to what it printed instead, with status 1.
read_result() {
    result=${2:-$work/out}
    # Read by the shell, not by sed and wc: a throughput round reads one for each CPU.
    lines=0 first="" line=""
    while IFS= read -r text; do
        lines=$((lines + 1))
        case $lines in
            1) first=$text ;;
            2) line=$text ;;
        esac
    done < "$result"
    printed=$line
    # "Elapsed:", any spaces, then seconds as digits, a point and digits, then "s".
    seconds=${first#Elapsed:}
    while [ "${seconds# }" != "$seconds" ]; do seconds=${seconds# }; done
    case $first:$seconds in
        Elapsed:*:*s) seconds=${seconds%s} ;;
        *) seconds="" ;;
    esac
    case $seconds in
        *[!0-9.]* | .* | *. | *.*.*) seconds="" ;;
    esac
    case $seconds in
        *.*) ;;
        *) seconds="" ;;
    esac
    if [ -z "$seconds" ] || [ "$lines" -ne 2 ]; then
        got="printed no result: $(head -c 500 "$result")"
        return 1
    fi
    case $line in
        *[!0-9]*" prime numbers were found between 2 and $1" | " prime numbers"*) line="" ;;
        *" prime numbers were found between 2 and $1") ;;
        *) line="" ;;
    esac
    if [ -z "$line" ]; then
        got="printed no count line for n = $1: $printed"
        return 1
    fi
    got="$seconds$tab$line"
}

# Runs the deliverable once, for the smallest n, before the runs: a deliverable this kernel
# cannot run (another architecture, a kernel without 32-bit support, no binfmt_misc entry) is
# refused with the emulator that would run it, not found as the first run's failure.
try_deliverable() {
    pin=""
    ran=""
    problem=""
    if run_once "$n_min"; then
        read_result "$n_min" && return 0
        problem=$got ran=yes
    fi
    said=$(head -n 1 "$work/err" | head -c 300)
    [ -n "$said" ] || said=$problem
    # It ran and exited 0: it runs here, but is not the benchmark.
    if [ -n "$ran" ]; then
        printed=$(head -c 200 "$work/out" | tr '\000-\037\177' '?')
        refuse "$program ran but is not the benchmark: for n = $n_min it printed \"$printed\"," \
            "not an Elapsed line and a count line"
    fi
    if [ -n "$emulator" ]; then
        refuse "benchmark-$deliverable does not run under \"$emulator\" (it said: $said)"
    fi
    if [ -z "$machine_takes_known" ]; then
        deliverable_for "$machine"
        machine_takes=$got
    fi
    if [ "$deliverable" = "$machine_takes" ]; then
        refuse "benchmark-$deliverable does not run on this machine ($machine) (it said: $said)"
    fi
    qemu_for "$deliverable"
    refuse "this kernel ($machine) cannot run benchmark-$deliverable (it said: $said);" \
        "run it under an emulator: -e \"$got\""
}

# Sets got to where the measurement on CPU $1 stands in the whole, for the progress on a terminal.
position() {
    if [ -z "$1" ]; then
        got="not pinned"
    elif [ "$types_by" = chosen ]; then
        got="CPU $measured of $measurements_total (cpu $1)"
    else
        got="core type $measured of $measurements_total (cpu $1)"
    fi
}

# Sets got to the time since the first run and the time left: the single-core runs left at the
# average time of those done (wall time where there is a wall clock, else the runs' processor
# time), and each throughput round left ($work/groups, rounds_done of them done) at the slowest
# single-core run of the core types among its CPUs ($work/slowest; the slowest so far where none
# of them is measured yet). Never "0:00 left" while work remains: under half a second is "under 0:01".
time_left() {
    if [ -n "$wall_clock" ]; then
        read_wall_now
        wall_seconds "$progress_start" "$got"
        spent=$got
    else
        spent=$(awk '{ s += $1 } END { print s + 0 }' "$work/all_times")
    fi
    current=$work/walls
    [ -n "$wall_clock" ] || current=$work/times
    # m:ss, or h:mm:ss from an hour, as the controller's tools write a time (benchtools/progress.py).
    got=$(awk -F '\t' -v spent="$spent" -v done="$runs_done" -v total="$runs_total" -v k="$runs" \
        -v rounds_done="${rounds_done:-0}" '
        function span(s) {
            s = sprintf("%.0f", s) + 0  # halves to even, as Python rounds
            if (s < 3600) return sprintf("%d:%02d", int(s / 60), s % 60)
            return sprintf("%d:%02d:%02d", int(s / 3600), int(s % 3600 / 60), s % 60)
        }
        function expand(list, into,   parts, ranges, r, i, c) {
            split("", into)
            parts = split(list, ranges, ",")
            for (i = 1; i <= parts; i++) {
                if (split(ranges[i], r, "-") == 1) r[2] = r[1]
                for (c = r[1] + 0; c <= r[2] + 0; c++) into[c] = 1
            }
        }
        # The slowest run of each core type measured, and of the runs of the one being measured:
        # read from the files named first and second (by getline: a path given with -v would have
        # its backslashes read as escapes), so that the groups are the input.
        BEGIN {
            while ((getline line < ARGV[1]) > 0) {
                split(line, field, "\t")
                types++
                type_cpus[types] = field[1]
                type_slowest[types] = field[2] + 0
                if (field[2] + 0 > most) most = field[2] + 0
            }
            while ((getline line < ARGV[2]) > 0) if (line + 0 > most) most = line + 0
            ARGV[1] = ARGV[2] = ""
        }
        {
            # A group of the throughput rounds: its rounds not yet run, each at its slowest type.
            groups++
            left_here = k - (rounds_done - (groups - 1) * k)
            if (left_here > k) left_here = k
            if (left_here <= 0) next
            expand($2, group)
            each = ""
            for (t = 1; t <= types; t++) {
                expand(type_cpus[t], kind)
                for (c in kind) if (c in group) { if (each == "" || type_slowest[t] > each) each = type_slowest[t]; break }
            }
            if (each == "") each = most
            rounds_left += left_here * each
            remaining++
        }
        END {
            left = (done > 0 && total > done) ? spent / done * (total - done) : 0
            left += rounds_left
            shown = span(left)
            if ((total > done || remaining) && shown == "0:00") printf "%s elapsed, under 0:01 left\n", span(spent)
            else printf "%s elapsed, about %s left\n", span(spent), shown
        }' "$work/slowest" "$current" "$work/groups")
}

# Runs the deliverable once for n = $1, timed as every run is (the wall clock read right before
# and after it); $2 names the run in a failure. Sets got as read_result does and run_wall to the
# run's wall seconds ("" without a wall clock). $3, where given: the file of energy readings to
# add to right before and right after the run.
timed_run() {
    # The energy counters right before and right after the run, outside its wall time ($3: where).
    [ -z "${3:-}" ] || energy_reading "$3"
    read_wall_now
    start=$got
    run_once "$1" || fail "$2 failed: $(head -c 500 "$work/err")"
    read_wall_now
    wall_end=$got
    [ -z "${3:-}" ] || energy_reading "$3"
    got=$wall_end
    run_wall=""
    if [ -n "$wall_clock" ]; then
        wall_seconds "$start" "$got"
        run_wall=$got
    fi
    read_result "$1" || fail "$2 $got"
}

# Runs the deliverable three times for the smallest n right before a CPU's runs, as run_all runs
# it (the same pinning, the same clock reads around it): its wall time is the run's own start-up
# (taskset, exec, the clock reads), which bench/report takes out of each run's wall time before it
# judges wall over processor time. A few, as they cost milliseconds. Processor seconds in
# $work/startup_times, wall seconds in $work/startup_walls.
startup_runs() {
    : > "$work/startup_times"
    : > "$work/startup_walls"
    for startup in 1 2 3; do
        timed_run "$n_min" "the start-up run $startup (n = $n_min)"
        [ -z "$run_wall" ] || echo "$run_wall" >> "$work/startup_walls"
        echo "${got%%"$tab"*}" >> "$work/startup_times"
    done
}

# Appends to $work/slowest the CPUs of CPU $1's core type (the allowed CPUs when not pinned) and
# the slowest of the runs just taken, wall seconds where there is a wall clock: what the progress
# line expects a throughput round of those CPUs to take.
note_slowest() {
    slowest_cpus=$allowed
    if [ -n "$1" ]; then
        type_cpus_of "$1"
        slowest_cpus=${got:-$1}
    fi
    slowest_of=$work/walls
    [ -n "$wall_clock" ] || slowest_of=$work/times
    printf '%s\t%s\n' "$slowest_cpus" "$(sort -n "$slowest_of" | tail -n 1)" >> "$work/slowest"
}

# Runs the deliverable k times on CPU $1 ("" when it cannot be pinned), after its start-up runs;
# leaves processor seconds in $work/times and wall seconds in $work/walls, and checks every count
# line.
run_all() {
    pin=""
    [ -z "$1" ] || pin="taskset -c $1"
    startup_runs
    : > "$work/times"
    : > "$work/walls"
    run=1
    while [ "$run" -le "$runs" ]; do
        timed_run "$n" "run $run" "$work/energy_runs"
        [ -z "$run_wall" ] || echo "$run_wall" >> "$work/walls"
        seconds=${got%%"$tab"*} line=${got#*"$tab"}
        [ -z "$count_line" ] || [ "$line" = "$count_line" ] ||
            fail "run $run printed \"$line\", an earlier run \"$count_line\""
        count_line=$line
        echo "$seconds" >> "$work/times"
        echo "$seconds" >> "$work/all_times"
        runs_done=$((runs_done + 1))
        if [ -t 2 ]; then
            position "$1"
            where=$got
            time_left
            echo "$where, run $run of $runs: $seconds s; $got" >&2
        else
            echo "cpu ${1:-(not pinned)}, run $run/$runs: $seconds s" >&2
        fi
        run=$((run + 1))
    done
    note_slowest "$1"
}

# Sets got to the times in $work/times as "median min max", for the closing summary alone: the
# record holds the times, from which bench/report computes its own (bench/benchtools/analyse/stats.py).
time_statistics() {
    got=$(sort -n "$work/times" | awk '
        { t[NR] = $1 }
        END {
            k = NR
            median = (k % 2) ? t[(k + 1) / 2] : (t[k / 2] + t[k / 2 + 1]) / 2
            printf "%.6f %s %s\n", median, t[1], t[k]
        }')
}

# Measures on CPU $1 ("" when not pinned) and writes the measurement's JSON to file $2.
measure() {
    policy=""
    if [ -n "$1" ]; then
        policy_of "$1"
        policy=$got
    fi
    # The clock before the runs: CPU $1's, or unpinned the allowed CPUs' where they are one type.
    clock_cpu=$1
    [ -n "$clock_cpu" ] || [ "$type_count" -ne 1 ] || IFS="$tab" read -r clock_cpu _ < "$work/types"
    {
        printf '    {"cpu": '
        integer_or_null "$1"
        printf ', '
        clock_json "$clock_cpu"
    } > "$2"
    # The clock probe's reading right before the first run, and below right after the last.
    : > "$work/clock_readings"
    : > "$work/energy_runs"
    [ -z "$probe" ] || probe_reading "$1" before > "$work/clock_readings"
    if [ -z "$plain" ]; then
        # The span from snapshot to snapshot is the time the steal counter covers.
        read_wall_now
        span_start=$got
        take_snapshot "$1" "$policy" "$work/before"
        : > "$work/samples"
        start_sampler sample "$policy" "$work/samples"
    fi
    run_all "$1"
    if [ -z "$plain" ]; then
        stop_sampler
        # The clock as the last run ends is a sample of the runs too: short runs have no other.
        sample "$policy" "$work/samples"
        take_snapshot "$1" "$policy" "$work/after"
        span=null
        if [ -n "$wall_clock" ]; then
            read_wall_now
            wall_seconds "$span_start" "$got"
            span=$got
            is_number "$span" || span=null
        fi
    fi
    [ -z "$probe" ] || { printf ', ' && probe_reading "$1" after; } >> "$work/clock_readings"
    steal=null
    {
        printf ',\n      '
        times_json
        printf ',\n      "clock_readings": [%s],\n' "$(cat "$work/clock_readings")"
        if [ -n "$energy" ]; then
            printf '      "energy_readings": ['
            energy_readings_json "$work/energy_runs"
            printf '],\n'
        fi
        if [ -n "$plain" ]; then
            printf '      "before": null, "after": null, "sampled": null, "span_seconds": null, "steal_ticks": null}'
        else
            printf '      "before": '
            snapshot_json "$work/before"
            printf ',\n      "after": '
            snapshot_json "$work/after"
            printf ',\n      "sampled": '
            sampled_json "$work/samples"
            printf ',\n'
            snapshot_value "$work/before" steal
            steal_before=$got
            snapshot_value "$work/after" steal
            ! is_integer "$steal_before" || ! is_integer "$got" || steal=$((got - steal_before))
            printf '      "span_seconds": %s, "steal_ticks": %s}' "$span" "$steal"
        fi
    } >> "$2"
    summary_row "$1" "$steal" >> "$work/summary"
}

# The closing summary's row for the measurement on CPU $1 just taken, whose steal ticks are $2
# (tab-separated): core type, CPU, median, clock seen, flags. The core type is CPU $1's, "i of m"
# of the machine's types, as the first CPU of each type is measured in their order; CPUs that -c
# chose may be of one type.
summary_row() {
    model=""
    row_cpus=$allowed
    row_type="$measured of $measurements_total"
    if [ -n "$1" ]; then
        type_cpus_of "$1"
        row_cpus=$got
        row_type=0
        while IFS="$tab" read -r _ list; do
            row_type=$((row_type + 1))
            [ "$list" != "$row_cpus" ] || break
        done < "$work/types"
        row_type="$row_type of $type_count"
        row_of "$1" "$work/cpuinfo" || true
        cpuinfo_row=$got
        # The model name, else ARM's part, IBM Z's machine type, POWER's cpu or RISC-V's uarch
        # (the table's fields 2, 4, 9, 12 and 7).
        for field_number in 2 4 9 12 7; do
            [ -z "$model" ] || break
            field_of "$field_number" "$cpuinfo_row"
            case $field_number:$got in
                *:) ;;
                4:*) model="part $got" ;;
                9:*) model="machine $got" ;;
                *) model=$got ;;
            esac
        done
        # What /proc/cpuinfo says goes to a terminal: no control characters (escapes, tabs).
        case $model in
            *[!\ -~]*) model=$(printf '%s' "$model" | tr '\000-\037\177' '?') ;;
        esac
    fi
    flags=""
    [ -z "$emulated" ] || flags="emulated"
    samples=/dev/null
    if [ -z "$plain" ]; then
        samples=$work/samples
        [ "$2" = null ] || [ "$2" -eq 0 ] || flags="$flags, steal $2 ticks"
        snapshot_value "$work/before" load
        load=${got#[}
        ! busy_load "${load%%,*}" || flags="$flags, load ${load%%,*} before"
    fi
    time_statistics
    median=${got%% *} range=${got#* }
    fastest=${range% *} slowest=${range#* }
    # The median to three places, the clocks sampled, and the spread of the times, in one awk.
    cells=$(awk -v median="$median" -v min="$fastest" -v max="$slowest" -v most="$busy_spread_percent" '
        $1 ~ /^[0-9]+$/ { f = int($1 / 1000); if (lo == "" || f < lo) lo = f; if (hi == "" || f > hi) hi = f }
        END {
            if (lo == "") clock = "-"
            else if (lo == hi) clock = lo " MHz"
            else clock = lo "-" hi " MHz"
            if (median > 0 && 100 * (max - min) / median > most) spread = sprintf("spread %.0f%%", 100 * (max - min) / median)
            printf "%.3f\t%s\t%s\n", median, clock, spread
        }' "$samples")
    row_median=${cells%%"$tab"*}
    cells=${cells#*"$tab"}
    clock_seen=${cells%%"$tab"*}
    spread=${cells#*"$tab"}
    [ -z "$spread" ] || flags="$flags, $spread"
    flags=${flags#, }
    printf '%s: cpus %s%s\t%s\t%s\t%s\t%s\n' "$row_type" "$row_cpus" "${model:+, $model}" \
        "${1:-not pinned}" "$row_median" "${clock_seen:--}" "${flags:--}"
}

# Whether a 1-minute load average of $1 is busy: above busy_load_percent (limits) of the logical
# CPUs, the share at which bench/report marks a measurement busy.
busy_load() {
    [ -n "$1" ] || return 1
    awk -v load="$1" -v cpus="${logical_cpu_count:-1}" -v most="$busy_load_percent" \
        'BEGIN { exit !(load ~ /^[0-9]+(\.[0-9]+)?$/ && 100 * load > most * cpus) }'
}

# Warns, before the runs, that other work takes the CPUs: the runs would be slower and spread out.
warn_if_busy() {
    first_line "$proc/loadavg"
    # shellcheck disable=SC2086 # the fields of the line
    set -- $got
    if busy_load "${1:-}"; then
        echo "record: warning: the machine is busy (load average $1 over the last minute, $logical_cpu_count CPUs):" \
            "other work slows the runs and spreads their times" >&2
    fi
}

# The closing summary on standard error: a row per measurement, columns aligned.
print_summary() {
    {
        printf 'Core type\tCPU\tMedian (s)\tClock seen\tFlags\n'
        cat "$work/summary"
    } | awk -F '\t' '
        { for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > width[i]) width[i] = length($i) } }
        # Padded by hand: mawk formats no string longer than 8 KiB (a model name may be one).
        END {
            for (r = 1; r <= NR; r++) {
                for (i = 1; i <= 5; i++) {
                    printf "%s", cell[r, i]
                    for (pad = length(cell[r, i]); i < 5 && pad < width[i] + 2; pad++) printf " "
                }
                printf "\n"
            }
        }' >&2
}

# Sets got to the CPUs to measure, one a line (empty when runs cannot be pinned): those -c chose,
# or the first CPU of each core type.
cpus_to_measure() {
    if [ -n "$chosen" ]; then
        got=$(cpulist_expand "$chosen")
    elif [ -n "$can_pin" ]; then
        got=$(cut -f 1 "$work/types")
    else
        got=""
    fi
}

# Refuses -c lists that name a CPU twice or one this process may not use.
check_chosen() {
    valid_cpulist "$chosen" || usage_error "-c takes a CPU list such as 0,4 or 4-7, not '$chosen'"
    [ -n "$can_pin" ] || usage_error "-c needs taskset, which cannot pin here"
    twice=$(cpulist_expand "$chosen" | sort -n | uniq -d | head -n 1)
    [ -z "$twice" ] || usage_error "-c names CPU $twice twice"
    for cpu in $(cpulist_expand "$chosen"); do
        grep -qx "$cpu" "$work/allowed" || usage_error "CPU $cpu is not one this process may use ($allowed)"
    done
}

# Refuses, before the first run, what would make a record that bench/report does not read (the
# record_* limits in limits): an -e or a path longer than a text it reads, more measurements or
# core types than a record holds, and a k whose rounds would pass the samples a list holds or
# whose runs, rounds and samples could pass the bytes of a record. The bytes are bounded from what
# grows them: each run (32 bytes: its processor and wall seconds), each measurement's clock
# and temperature samples (samples_kept at most, 24 bytes each), each round (128 bytes and its CPU list) and each
# of its copies (56 bytes), the timeline's samples (60 bytes and 24 a core type each); and 64 KiB
# for the rest of the record, 8 KiB for each measurement's texts and snapshots (a machine's take
# some 2 KiB) and 640 bytes for each allowed CPU's facts (a set of them takes some 600 bytes, and
# CPUs of one kind share one).
check_record_fits() {
    [ "${#emulator}" -le "$record_text_max" ] || usage_error "-e is longer than the $record_text_max characters" \
        "of a text bench/report reads (record_text_max in limits)"
    [ "${#program}" -le "$record_text_max" ] || usage_error "the executable's path is longer than the" \
        "$record_text_max characters of a text bench/report reads (record_text_max in limits)"
    [ "$measurements_total" -le "$record_measurements_max" ] || refuse "$measurements_total measurements, one" \
        "a CPU measured, are more than the $record_measurements_max of a record that bench/report reads" \
        "(record_measurements_max in limits): measure fewer CPUs with -c"
    [ -z "$throughput" ] || [ "$type_count" -le "$record_measurements_max" ] || refuse "$type_count core types" \
        "are more than the timeline of -a holds for bench/report ($record_measurements_max," \
        "record_measurements_max in limits)"
    # A clock probe's reading: 1024 bytes at most (probe_json), two a measurement and one a copy
    # of each round.
    reading=0
    [ -z "$probe" ] || reading=1024
    # With -E, a reading of the energy counters: 24 bytes and 22 a source (a number of 20 digits
    # at most); two a run and a round, two of the idle window, and the power samples (samples_kept
    # at most); 1024 bytes to name each source.
    energy_bytes=0 energy_sources=0
    if [ -n "$energy" ]; then
        lines_in "$work/energy_sources"
        energy_sources=$got
        lines_in "$work/energy_unreadable"
        energy_bytes=$((24 + 22 * energy_sources))
        energy_sources=$((energy_sources + got))
    fi
    beyond=$(awk -F '\t' -v k="$runs" -v measurements="$measurements_total" -v types="$type_count" -v reading="$reading" \
        -v energy="$energy_bytes" -v sources="$energy_sources" \
        -v allowed="$(wc -l < "$work/allowed")" \
        -v kept="$samples_kept" -v bytes_max="$record_bytes_max" -v list_max="$record_list_max" '
        function cpus(list,   parts, i, r, count) {
            count = 0
            parts = split(list, ranges, ",")
            for (i = 1; i <= parts; i++) {
                split(ranges[i], r, "-")
                count += (r[2] == "") ? 1 : r[2] - r[1] + 1
            }
            return count
        }
        { groups++; round_bytes += 128 + length($2) + 2 * energy + (56 + reading) * cpus($2); copies += cpus($2) }
        END {
            # The timeline holds a sample as each round starts and ends and one before the first,
            # and those of the sampler between them: samples_kept stretches, and one more between
            # each two of the others.
            sample = 60 + 24 * types
            fixed = 65536 + 640 * allowed + 1024 * sources + (kept + 2) * energy + \
                measurements * (8192 + 24 * kept + 2 * reading) + (groups ? (kept + 3) * sample + 64 * types : 0)
            each = (32 + 2 * energy) * measurements + round_bytes + 4 * groups * sample
            most = int((bytes_max - fixed) / each)
            listed = groups ? int((list_max - kept - 3) / (4 * groups)) : k
            if (listed < most) most = listed
            fewer = (most < 1) ? "measure fewer CPUs with -c" : sprintf("at most k = %d here", most)
            if (k > listed) {
                printf "-a with k = %d makes %d throughput rounds here, whose timeline could hold %d samples, " \
                    "more than the %d of a list of a record that bench/report reads (record_list_max in limits): %s\n", \
                    k, k * groups, 4 * groups * k + kept + 3, list_max, fewer
            } else if (k > most) {
                printf "%d measurement%s%s with k = %d could make a record of %.0f bytes, more than the %d that " \
                    "bench/report reads (record_bytes_max in limits): %s\n", measurements, (measurements > 1 ? "s" : ""), \
                    (groups ? sprintf(" and throughput rounds of %d copies", copies) : ""), k, fixed + k * each, bytes_max, fewer
            }
        }' "$work/groups")
    [ -z "$beyond" ] || refuse "$beyond"
}

# Sets probe to the clock probe that goes with the deliverable, and probe_absent to why there is
# none: clock_probe-<deliverable> beside the executable -x names, or beside the runner when the
# deliverable is the one beside it; the installed clock_probe (from PATH, when its ELF header
# shows the deliverable) when the deliverable is the installed benchmark.
find_probe() {
    probe="" probe_absent=""
    if [ -n "$given_program_set" ]; then
        # The probe measures the CPU, not the build: the one of its deliverable beside the
        # executable named (as build/deliverables and the kit have it), whatever that build is.
        beside=${program%/*}/clock_probe-$deliverable
        if [ -f "$beside" ] && [ -x "$beside" ]; then
            probe=$beside
        else
            probe_absent="no clock_probe-$deliverable beside the executable -x named"
        fi
    elif [ "$program" = "$here/benchmark-$deliverable" ]; then
        if [ -f "$here/clock_probe-$deliverable" ] && [ -x "$here/clock_probe-$deliverable" ]; then
            probe=$here/clock_probe-$deliverable
        else
            probe_absent="no clock_probe-$deliverable beside the runner"
        fi
    else
        installed=$(command -v clock_probe 2>/dev/null) || true
        case $installed in
            /*)
                elf_deliverable "$installed"
                [ "$got" != "$deliverable" ] || probe=$installed
                ;;
        esac
        [ -n "$probe" ] || probe_absent="no clock_probe of benchmark-$deliverable installed"
    fi
}

# Writes, as JSON, the clock probe's reading from file $1 (its output; $2 its exit status, $3 its
# standard error), taken on CPU $4 ("" when not pinned) where $5 says ("before", "after", "round")
# at the UTC time $6: the fields of its line as it printed them, each value cut at 64 characters,
# and what went wrong (a text, else null). Numbers are checked; a field it did not print is null.
probe_json() {
    probe_line=""
    [ ! -r "$1" ] || IFS= read -r probe_line < "$1" 2>/dev/null || true
    probe_problem=""
    if [ "$2" -ne 0 ]; then
        probe_problem="exited $2: $(head -c 200 "$3" | tr -c 'A-Za-z0-9 ._,:=/+()-' '?')"
    elif [ -z "$probe_line" ]; then
        probe_problem="printed nothing"
    fi
    printf '{"taken": "%s", "pinned_cpu": ' "$5"
    integer_or_null "$4"
    printf ', "at": "%s"' "$6"
    for probe_key in clock_mhz figure isa cpu adds runs timer assumed assumption source emulated; do
        probe_value=""
        for probe_field in $probe_line; do
            case $probe_field in
                "$probe_key="*) probe_value=${probe_field#*=} ;;
            esac
        done
        # What the probe prints is letters, digits, dots, dashes and underscores: anything else
        # is not its field, and a record keeps at most 64 characters of one (a reading stays
        # within the 1024 bytes check_record_fits counts).
        case $probe_value in
            *[!A-Za-z0-9._-]*)
                probe_value=""
                probe_problem="${probe_problem:-$probe_key holds characters the probe never prints}"
                ;;
        esac
        while [ "${#probe_value}" -gt 64 ]; do probe_value=${probe_value%?}; done
        printf ', "%s": ' "$probe_key"
        case $probe_key in
            clock_mhz | cpu | adds | runs) integer_or_null "$probe_value" ;;
            *) json_or_null "$probe_value" ;;
        esac
    done
    printf ', "problem": '
    json_or_null "$probe_problem"
    printf '}'
}

# Runs the clock probe on CPU $1 ("" when not pinned), as the deliverable runs (the same pinning
# and emulator), between runs, never during one; prints its reading as JSON, taken where $2 says.
# Waited for as a run is (run_waited).
probe_reading() {
    probe_pin=""
    [ -z "$1" ] || probe_pin="taskset -c $1"
    probe_at=$(date -u +%Y-%m-%dT%H:%M:%SZ)
    probe_status=0
    # shellcheck disable=SC2086 # the pinning and emulator commands split on blanks
    run_waited "$work/probe.out" "$work/probe.err" $probe_pin $emulator "$probe" || probe_status=$?
    probe_json "$work/probe.out" "$probe_status" "$work/probe.err" "$1" "$2" "$probe_at"
}
