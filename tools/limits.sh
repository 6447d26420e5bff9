# shellcheck shell=sh
# Reads bench/limits in sh: the one reader of it for the project's shell scripts (setup,
# tools/release) and for bench/record on a board, which carries it in its kit as limits.sh
# beside `limits`. Sourced after $limits_file is set to the file to read (by default
# $top/bench/limits, for the scripts that set $top to the top of the source tree). POSIX sh and
# nothing else (dash, busybox): no process is started.
limits_file=${limits_file:-$top/bench/limits}

# Prints the value of the limit $1: the digits of its one line "$1=digits". A file with no such
# line, or two of them, is named on stderr, with status 2.
limit() {
    limit_found=""
    limit_lines=0
    while IFS= read -r limit_line || [ -n "$limit_line" ]; do
        case ${limit_line#"$1="} in
            "$limit_line") ;;
            '' | *[!0-9]*) limit_lines=2 ;;
            *)
                limit_found=${limit_line#"$1="}
                limit_lines=$((limit_lines + 1))
                ;;
        esac
    done < "$limits_file" || {
        echo "$limits_file cannot be read" >&2
        return 2
    }
    if [ "$limit_lines" -ne 1 ]; then
        echo "$limits_file has no one line $1=digits" >&2
        return 2
    fi
    echo "$limit_found"
}

# Whether $1 is a decimal integer from $2 to $3, written as a user writes one: digits alone,
# without leading zeros. The length is compared first, so that no number too large for the
# shell's arithmetic reaches it.
integer_in() {
    case $1 in
        '' | *[!0-9]* | 0?*) return 1 ;;
    esac
    [ "${#1}" -le "${#3}" ] && [ "$1" -ge "$2" ] && [ "$1" -le "$3" ]
}
