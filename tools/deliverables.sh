# Reads the table of deliverables (deliverables.table at the top of the source tree). Sourced
# by the project's shell scripts, which set $top to the top of the source tree first.

# The deliverables' names, in the table's order, one per line.
deliverable_names() {
    awk '!/^#/ && NF >= 2 && !seen[$1]++ { print $1 }' "$top/deliverables.table"
}

# One fact of a deliverable: deliverable_fact NAME KEY. Fails where the table has no such line.
deliverable_fact() {
    awk -v name="$1" -v key="$2" '
        $1 == name && $2 == key {
            sub(/^[ \t]*[^ \t]+[ \t]+[^ \t]+[ \t]*/, "")
            print
            found = 1
        }
        END { exit !found }' "$top/deliverables.table"
}

# The deliverable a machine takes, by its uname -m; nothing for an unknown machine. A subshell:
# the patterns must not be expanded as file names.
deliverable_for_machine() (
    set -f
    for candidate in $(deliverable_names); do
        for pattern in $(deliverable_fact "$candidate" machines); do
            # shellcheck disable=SC2254 # the table's patterns are meant to match
            case $1 in $pattern)
                echo "$candidate"
                return 0
                ;;
            esac
        done
    done
)

# The deliverable built for a Debian architecture; nothing for an unknown one.
deliverable_for_debian() {
    awk -v arch="$1" '!/^#/ && $2 == "debian" && $3 == arch && NF == 3 { print $1; exit }' "$top/deliverables.table"
}
