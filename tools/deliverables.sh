# Reads the table of deliverables (deliverables.table at the top of the source tree, or the
# table $deliverables_table names). Sourced by the project's shell scripts, which set $top to the
# top of the source tree first, and by bench/record on a board, from its kit: POSIX sh and awk
# alone (dash, busybox). Sourcing it checks the table against the grammar its header
# writes, as every reader of it does: a line that breaks it is named with its number on stderr
# and ends the script (status 2).
deliverables_table=${deliverables_table:-$top/deliverables.table}

# The table's first line that breaks its grammar, as "<table>:<line>: <why>" on stderr; status 1.
deliverables_check() {
    awk '
        function bad(why) {
            printf "%s:%d: %s\n", FILENAME, NR, why > "/dev/stderr"
            failed = 1
            exit 1
        }
        /\r/ { bad("a carriage return (the table has Unix line ends)") }
        /^#/ || /^$/ { next }
        !/^[a-z0-9_]+ [a-z][a-z0-9_.]*( .*)?$/ {
            bad("not \"name key value\" (name [a-z0-9_]+, key [a-z][a-z0-9_.]*, one space after each)")
        }
        ($1, $2) in seen { bad("a second " $2 " for " $1 ", first on line " seen[$1, $2]) }
        { seen[$1, $2] = NR }
        END { exit failed }' "$deliverables_table"
}

deliverables_check || exit 2

# The deliverables' names, in the table's order, one per line.
deliverable_names() {
    awk '!/^#/ && NF >= 2 && !seen[$1]++ { print $1 }' "$deliverables_table"
}

# The keys of the table that start with $1, in the order they first appear, one per line.
deliverable_keys() {
    awk -v prefix="$1" 'index($2, prefix) == 1 && !/^#/ && !seen[$2]++ { print $2 }' "$deliverables_table"
}

# One fact of a deliverable: deliverable_fact NAME KEY. Fails where the table has no such line.
deliverable_fact() {
    awk -v name="$1" -v key="$2" '
        !/^#/ && $1 == name && $2 == key {
            sub(/^[^ ]+ [^ ]+ ?/, "")
            print
            found = 1
        }
        END { exit !found }' "$deliverables_table"
}

# The deliverable a machine takes, by its uname -m; nothing for an unknown machine. A subshell:
# the patterns must not be expanded as file names. One awk gives every deliverable's patterns,
# in the table's order: a process per deliverable would be much of a small board's time.
deliverable_for_machine() (
    set -f
    candidates=$(awk '
        !/^#/ && NF >= 2 && !($1 in order) { order[$1] = ++names; name[names] = $1 }
        !/^#/ && $2 == "machines" { fact = $0; sub(/^[^ ]+ [^ ]+ ?/, "", fact); machines[$1] = fact }
        END { for (i = 1; i <= names; i++) if (name[i] in machines) print name[i], machines[name[i]] }' \
        "$deliverables_table")
    while read -r candidate patterns; do
        for pattern in $patterns; do
            # shellcheck disable=SC2254 # the table's patterns are meant to match
            case $1 in $pattern)
                echo "$candidate"
                return 0
                ;;
            esac
        done
    done <<EOF_CANDIDATES
$candidates
EOF_CANDIDATES
)

# The deliverables whose fact KEY is VALUE exactly: deliverables_where KEY VALUE, one per line,
# in the table's order.
deliverables_where() {
    awk -v key="$1" -v value="$2" '
        !/^#/ && $2 == key {
            fact = $0
            sub(/^[^ ]+ [^ ]+ ?/, "", fact)
            if (fact == value) print $1
        }' "$deliverables_table"
}

# The deliverable built for a Debian architecture; nothing for an unknown one.
deliverable_for_debian() {
    deliverables_where debian "$1" | sed -n 1p
}
