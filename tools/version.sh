# shellcheck shell=sh
# The project's version, as CMakeLists.txt's project() names it, in the source tree $1; nothing
# where it names none. Sourced by tools/release and tools/package-deb.
project_version() {
    sed -n 's/^project(benchmark VERSION \([0-9.]*\).*/\1/p' "$1/CMakeLists.txt"
}
