# shellcheck shell=sh
# Reads bench/limits in sh: the one reader of it for the project's shell scripts (setup,
# tools/release) and for bench/record on a board, which carries it in its kit as limits.sh
# beside `limits`. Sourced after $limits_file is set to the file to read (by default
# $top/bench/limits, for the scripts that set $top to the top of the source tree). POSIX sh and
# nothing else (dash, busybox): no process is started, and the file is read once.
limits_file=${limits_file:-$top/bench/limits}

# The file's lines but its comments, read once as it is sourced: the shell's read takes a byte a
# call, and a runner reads a dozen limits, each in a subshell of its own, which gets them here.
limits_lines=""
limits_readable=""
if {
    while IFS= read -r limit_line || [ -n "$limit_line" ]; do
        case $limit_line in
            '#'*) ;;
            *) limits_lines="$limits_lines$limit_line
" ;;
        esac
    done < "$limits_file"
} 2>/dev/null; then
    limits_readable=yes
fi

# Prints the value of the limit $1: the digits of its one line "$1=digits". A file with no such
# line, or two of them, is named on stderr, with status 2.
limit() {
    if [ -z "$limits_readable" ]; then
        echo "$limits_file cannot be read" >&2
        return 2
    fi
    limit_found=""
    limit_lines=0
    limit_rest=$limits_lines
    while [ -n "$limit_rest" ]; do
        limit_line=${limit_rest%%"
"*}
        limit_rest=${limit_rest#*"
"}
        case ${limit_line#"$1="} in
            "$limit_line") ;;
            '' | *[!0-9]*) limit_lines=2 ;;
            *)
                limit_found=${limit_line#"$1="}
                limit_lines=$((limit_lines + 1))
                ;;
        esac
    done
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
