# shellcheck shell=sh
# bench/record's throughput rounds (-a): every CPU at once, each core type's alone, one CPU a core,
# with a timeline sampled throughout. Sourced by the runner, beside it in a source tree and in its
# kit.

# The CPUs the throughput rounds run on, one a line ($work/throughput_cpus): those -c chose, else
# every allowed CPU; and each core type's CPUs among them, "first CPU<TAB>CPU list" a type
# ($work/throughput_types), as $work/types has every type: the timeline samples these alone.
throughput_cpus() {
    if [ -n "$chosen" ]; then
        cpulist_expand "$chosen" | sort -n > "$work/throughput_cpus"
    else
        cp "$work/allowed" "$work/throughput_cpus"
    fi
    : > "$work/throughput_types"
    while IFS="$tab" read -r _ list; do
        among=$(cpulist_expand "$list" | awk 'NR == FNR { round[$1] = 1; next } $1 in round' \
            "$work/throughput_cpus" - | cpulist_compress)
        [ -z "$among" ] || printf '%s\t%s\n' "${among%%[-,]*}" "$among" >> "$work/throughput_types"
    done < "$work/types"
}

# The groups of CPUs whose copies run at once, "name<TAB>CPU list" a line: every CPU of the rounds
# (all); each core type's alone where they are of several (type); one CPU per physical core where
# SMT gives a core more than one (cores).
throughput_groups() {
    every=$(cpulist_compress < "$work/throughput_cpus")
    printf 'all\t%s\n' "$every"
    if [ "$(wc -l < "$work/throughput_types")" -gt 1 ]; then
        while IFS="$tab" read -r _ list; do
            printf 'type\t%s\n' "$list"
        done < "$work/throughput_types"
    fi
    # shellcheck disable=SC2094 # both only read the list
    one_per_core=$(while read -r cpu; do
        cell_line "$cpus/cpu$cpu/topology/thread_siblings_list"
        printf '%s\t%s\n' "$cpu" "${got:-$cpu}"
    done < "$work/throughput_cpus" | awk -F '\t' '
        # A CPU stands for its core when no sibling among the CPUs of the rounds comes before it.
        NR == FNR { allowed[$1] = 1; next }
        {
            own = 1
            parts = split($2, ranges, ",")
            for (i = 1; i <= parts; i++) {
                split(ranges[i], r, "-")
                last = (r[2] == "") ? r[1] : r[2]
                for (c = r[1] + 0; c <= last + 0; c++) if (c < $1 + 0 && (c in allowed)) own = 0
            }
            if (own) print $1
        }' "$work/throughput_cpus" - | cpulist_compress)
    [ "$one_per_core" = "$every" ] || printf 'cores\t%s\n' "$one_per_core"
}

# The cpufreq policies of each core type, "CPU list<TAB>policy folders below $cpus" a line, and
# each type's lowest scaling_max_freq before the rounds, for the timeline.
timeline_types() {
    : > "$work/type_policies"
    while IFS="$tab" read -r _ list; do
        # Named below $cpus (cpu4/cpufreq, cpufreq/policy4), whose names hold no blank: the list
        # splits at blanks, and the folder above may hold one (the tests' machines under TMPDIR).
        folders=$(for cpu in $(cpulist_expand "$list"); do
            policy_of "$cpu"
            [ -z "$got" ] || echo "${got#"$cpus"/}"
        done | sort -u | tr '\n' ' ')
        printf '%s\t%s\n' "$list" "$folders" >> "$work/type_policies"
    done < "$work/throughput_types"
}

# One timeline sample appended to file $1 ($work/timeline.rounds as a round starts and ends, the
# sampler's $work/timeline between): the time, the hottest zone, the throttle counters summed over
# the allowed CPUs, the firmware's get_throttled, and each core type's lowest and highest
# scaling_cur_freq ("-" where unread). Per type, not per CPU: a 128-CPU machine's timeline is as
# small as a 4-CPU one's.
timeline_sample() {
    read_wall_now
    sample_line=$got
    hottest_temp
    sample_line="$sample_line $got"
    [ "${sample_line#* }" != "" ] || sample_line="$sample_line-"
    for counter in core package; do
        total=""
        while read -r cpu; do
            cell_line "$cpus/cpu$cpu/thermal_throttle/${counter}_throttle_count"
            case $got in
                '' | *[!0-9]*) ;;
                *) total=$((${total:-0} + got)) ;;
            esac
        done < "$work/allowed"
        sample_line="$sample_line ${total:--}"
    done
    firmware_throttled
    sample_line="$sample_line ${got:--}"
    while IFS="$tab" read -r _ folders; do
        low="" high=""
        for folder in $folders; do
            cell_line "$cpus/$folder/scaling_cur_freq"
            case $got in
                '' | *[!0-9]*) ;;
                *)
                    if [ -z "$low" ] || [ "$got" -lt "$low" ]; then low=$got; fi
                    if [ -z "$high" ] || [ "$got" -gt "$high" ]; then high=$got; fi
                    ;;
            esac
        done
        sample_line="$sample_line ${low:--} ${high:--}"
    done < "$work/type_policies"
    echo "$sample_line" >> "$1"
    power_sample
}

# The timeline as JSON: times in seconds from the first round's start ($1, a read_wall_now reading),
# the hottest zone (degrees Celsius), the counters, get_throttled, and per core type its CPUs,
# its lowest scaling_max_freq before the rounds and each sample's lowest and highest clock (kHz).
# Every sample of a round's start and end is written; of the sampler's, where it took more than
# samples_kept, each stretch of consecutive ones between those as one: its last time, the hottest
# zone, the last counters and get_throttled read, each type's lowest and highest clock.
timeline_json() {
    maxima=""
    while IFS="$tab" read -r list folders; do
        top=""
        for folder in $folders; do
            cell_line "$cpus/$folder/scaling_max_freq"
            case $got in
                '' | *[!0-9]*) ;;
                *) if [ -z "$top" ] || [ "$got" -lt "$top" ]; then top=$got; fi ;;
            esac
        done
        maxima="$maxima$list:${top:--} "
    done < "$work/type_policies"
    sampled=$(wc -l < "$work/timeline")
    every=$(((sampled + samples_kept - 1) / samples_kept))
    { sed 's/^/r /' "$work/timeline.rounds"; sed 's/^/s /' "$work/timeline"; } | sort -k 2,2n |
        awk -v origin="$1" -v unit="$wall_clock" -v maxima="$maxima" -v every="$every" '
        function integer(v) { if (v !~ /^[0-9]+$/) return "null"; sub(/^0+/, "", v); return v == "" ? 0 : v }
        function add(name, value) { column[name] = column[name] sep[name] value; sep[name] = ", " }
        # The sample line (its kind first) into the stretch being gathered: every reading kept that
        # the stretch as one sample shows.
        function gather(   t, low, high) {
            taken++
            time = $2
            if ($3 ~ /^-?[0-9]+$/ && (temp == "" || $3 + 0 > temp + 0)) temp = $3
            if ($4 ~ /^[0-9]+$/) core = $4
            if ($5 ~ /^[0-9]+$/) package = $5
            if ($6 ~ /^(0x)?[0-9a-fA-F]+$/) firmware = $6
            for (t = 1; 7 + 2 * t - 1 <= NF; t++) {
                low = integer($(7 + 2 * t - 2))
                high = integer($(7 + 2 * t - 1))
                if (low != "null" && (lowest[t] == "" || low + 0 < lowest[t] + 0)) lowest[t] = low
                if (high != "null" && (highest[t] == "" || high + 0 > highest[t] + 0)) highest[t] = high
                if (t > types) types = t
            }
        }
        # The stretch gathered, as one sample of the timeline.
        function write(   t) {
            if (!taken) return
            add("seconds", sprintf(unit == "ns" ? "%.3f" : "%.2f", (time - origin) / (unit == "ns" ? 1e9 : 100)))
            add("temp", temp != "" ? sprintf("%.1f", temp / 1000) : "null")
            add("core", integer(core))
            add("package", integer(package))
            add("firmware", firmware != "" ? "\"" firmware "\"" : "null")
            for (t = 1; t <= types; t++) {
                add("low" t, lowest[t] != "" ? lowest[t] : "null")
                add("high" t, highest[t] != "" ? highest[t] : "null")
                lowest[t] = highest[t] = ""
            }
            taken = types = 0
            temp = core = package = firmware = ""
        }
        $2 !~ /^[0-9]+$/ { next }
        $1 == "r" { write(); gather(); write(); next }
        { gather(); if (taken >= every) write() }
        END {
            write()
            printf "{\"seconds\": [%s], \"max_temp_c\": [%s], \"core_throttle_count\": [%s], ", column["seconds"], column["temp"], column["core"]
            printf "\"package_throttle_count\": [%s], \"firmware_throttled\": [%s],\n        \"core_types\": [", column["package"], column["firmware"]
            types = split(maxima, pairs, " ")
            for (t = 1; t <= types; t++) {
                split(pairs[t], pair, ":")
                printf "%s\n          {\"cpus\": \"%s\", \"scaling_max_khz\": %s, \"lowest_khz\": [%s], \"highest_khz\": [%s]}", \
                    (t > 1 ? "," : ""), pair[1], integer(pair[2]), column["low" t], column["high" t]
            }
            printf "]}"
        }'
}

# Sets got to the steal ticks of the CPUs of list $1, summed, from /proc/stat (empty where it
# cannot be read).
steal_of_cpus() {
    got=$(cpulist_expand "$1" | awk 'NR == FNR { mine["cpu" $1] = 1; next } ($1 in mine) { s += $9 } END { print s + 0 }' \
        - "$proc/stat" 2>/dev/null) || got=""
}

# What each copy runs, pinned by taskset: it waits until the runner opens the FIFO $1/go (all
# copies are spawned by then), notes its start, runs the deliverable, and notes its end and exit
# status in $1/stamps.CPU. The deliverable runs in the background, waited for, so that a TERM
# ends it with the copy.
copy_script() {
    printf '%s\n' "$clock_code"
    cat <<'EOF_COPY'
trap '[ -z "${child:-}" ] || kill "$child" 2>/dev/null; exit 143' TERM HUP
dir=$1 cpu=$2 wall_clock=$3
shift 3
: < "$dir/go"
read_wall_now
start=$got
"$@" > "$dir/out.$cpu" 2> "$dir/err.$cpu" &
child=$!
status=0
wait "$child" || status=$?
read_wall_now
echo "$start $got $status" > "$dir/stamps.$cpu"
EOF_COPY
}

# One round on the CPUs of list $1 (expanded, one a line, in $3): a copy pinned to each, all
# released at once; appends the round's JSON to $work/rounds ($2: its group). Fails unless every
# copy printed the count.
throughput_round() {
    round_cpus=$1 round_group=$2 round_list=$3
    rm -rf "$work/round"
    mkdir "$work/round"
    mkfifo "$work/round/go"
    : > "$work/running"
    for cpu in $round_list; do
        # shellcheck disable=SC2086 # the emulator command splits on blanks
        taskset -c "$cpu" sh "$work/copy" "$work/round" "$cpu" "$wall_clock" $emulator "$program" "$n" \
            < /dev/null > /dev/null 2>&1 &
        echo "$!" >> "$work/running"
    done
    steal_of_cpus "$1"
    steal_before=$got
    [ -n "$plain" ] || timeline_sample "$work/timeline.rounds"
    : > "$work/round_energy"
    energy_reading "$work/round_energy"
    read_wall_now
    round_start=$got
    # Opened read-write, the FIFO never blocks the runner, even when no copy came to wait on it.
    exec 3<> "$work/round/go"
    while read -r copy; do
        wait "$copy" || true
    done < "$work/running"
    read_wall_now
    round_end=$got
    energy_reading "$work/round_energy"
    exec 3>&-
    : > "$work/running"
    [ -n "$plain" ] || timeline_sample "$work/timeline.rounds"
    steal_of_cpus "$1"
    steal_after=$got
    round_probes=""
    [ -z "$probe" ] || round_probes
    copies=""
    for cpu in $round_list; do
        first_line "$work/round/stamps.$cpu"
        # shellcheck disable=SC2086 # the stamp's fields
        set -- $got
        [ $# -eq 3 ] || fail "throughput round $round: the copy on CPU $cpu did not finish"
        [ "$3" -eq 0 ] || fail "throughput round $round: the copy on CPU $cpu failed: $(head -c 500 "$work/round/err.$cpu")"
        read_result "$n" "$work/round/out.$cpu" || fail "throughput round $round: the copy on CPU $cpu $got"
        seconds=${got%%"$tab"*} line=${got#*"$tab"}
        [ "$line" = "$count_line" ] ||
            fail "throughput round $round: the copy on CPU $cpu printed \"$line\", the runs \"$count_line\""
        is_number "$seconds" || seconds=null
        since "$1"
        copy_start=$got
        since "$2"
        copies="$copies${copies:+, }[$cpu, $seconds, $copy_start, $got]"
    done
    steal=null
    [ -z "$steal_before" ] || [ -z "$steal_after" ] || steal=$((steal_after - steal_before))
    since "$round_start"
    copy_start=$got
    since "$round_end"
    printf '%s    {"group": "%s", "cpus": "%s", "start_s": %s, "end_s": %s, "steal_ticks": %s,\n      "copies": [%s],\n      "clock_readings": [%s]' \
        "$round_sep" "$round_group" "$round_cpus" "$copy_start" "$got" "$steal" "$copies" "$round_probes" >> "$work/rounds"
    if [ -n "$energy" ]; then
        printf ', "energy_readings": [%s]' "$(energy_readings_json "$work/round_energy")" >> "$work/rounds"
    fi
    printf '}' >> "$work/rounds"
    round_sep=",
"
}

# Sets round_probes to the clock probe's readings right after the round on the CPUs of the round
# ($round_list), JSON objects separated by commas: a probe on each CPU, all at once, so that each
# reads the clock its CPU gives with every CPU of the group busy, as in the round (a probe alone,
# on an idle machine, would read the clock one busy core gets, which is higher where a chip boosts
# fewer cores further). Each probe ends within a fraction of a second; they run after the round's
# end was read, so no round's time holds them.
round_probes() {
    probe_at=$(date -u +%Y-%m-%dT%H:%M:%SZ)
    : > "$work/running"
    probe_pids=""
    for cpu in $round_list; do
        # shellcheck disable=SC2086 # the emulator command splits on blanks
        taskset -c "$cpu" $emulator "$probe" > "$work/round/probe.$cpu" 2> "$work/round/probe_err.$cpu" < /dev/null &
        echo "$!" >> "$work/running"
        probe_pids="$probe_pids $!"
    done
    for cpu in $round_list; do
        # shellcheck disable=SC2086 # the pids, in the order of the CPUs
        set -- $probe_pids
        probe_status=0
        wait "$1" || probe_status=$?
        shift
        probe_pids=$*
        round_probes="$round_probes${round_probes:+, }$(probe_json "$work/round/probe.$cpu" "$probe_status" \
            "$work/round/probe_err.$cpu" "$cpu" round "$probe_at")"
    done
    : > "$work/running"
}

# Sets got to the seconds from the first round's start to read_wall_now reading $1.
since() {
    wall_seconds "$throughput_origin" "$1"
}

# k rounds of each group, the groups one after another, with the timeline sampled throughout.
# The groups are throughput_groups', in $work/groups.
measure_throughput() {
    timeline_types
    copy_script > "$work/copy"
    : > "$work/rounds"
    : > "$work/timeline"
    : > "$work/timeline.rounds"
    round_sep=""
    read_wall_now
    throughput_origin=$got
    [ -n "$plain" ] || { timeline_sample "$work/timeline.rounds"; start_sampler timeline_sample "$work/timeline"; }
    while IFS="$tab" read -r group group_cpus; do
        group_list=$(cpulist_expand "$group_cpus")
        copies_count=0
        for cpu in $group_list; do copies_count=$((copies_count + 1)); done
        : > "$work/times"
        round=1
        while [ "$round" -le "$runs" ]; do
            throughput_round "$group_cpus" "$group" "$group_list"
            wall_seconds "$round_start" "$round_end"
            echo "$got" >> "$work/times"
            round_said="throughput $group (cpus $group_cpus), round $round of $runs: $copies_count copies, $got s"
            rounds_done=$((rounds_done + 1))
            if [ -t 2 ]; then
                time_left
                round_said="$round_said; $got"
            fi
            echo "$round_said" >&2
            round=$((round + 1))
        done
        time_statistics
        {
            printf 'throughput, %s: cpus %s\t%s copies\t' "$group" "$group_cpus" "$copies_count"
            awk -v m="${got%% *}" 'BEGIN { printf "%.3f", m }'
            printf '\t-\t-\n'
        } >> "$work/summary"
    done < "$work/groups"
    [ -n "$plain" ] || stop_sampler
    {
        printf '{\n    "rounds": [\n'
        cat "$work/rounds"
        printf '],\n    "timeline": '
        if [ -n "$plain" ]; then printf 'null'; else timeline_json "$throughput_origin"; fi
        printf '}'
    } > "$work/throughput"
}
