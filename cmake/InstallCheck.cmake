# Run by cmake --install before anything is installed (src/CMakeLists.txt includes it in the
# install script, with benchmark_deliverable, benchmark_source_dir and BENCHMARK_INSTALL_FOREIGN
# set). bin/benchmark is the program a user of this machine runs, so a deliverable that the
# installing machine does not take (by uname -m, as ./setup and bench/record pick it) is refused
# with a message and nothing installed: an ARM build would otherwise land on an x86-64 machine
# without a word, and fail only when run. It goes ahead where it is asked for: DESTDIR set (a root
# staged for another machine, or a package's tree) or BENCHMARK_INSTALL_FOREIGN on. Nothing is
# installed either under a path that the list of what was installed cannot hold (below).
# An install script runs with the policies of old CMake versions unless told.
cmake_policy(VERSION 3.25)
# The lists of what was installed (install_manifest.txt, and install_manifest.sha256 that the
# uninstall reads) hold a path a line, and CMake splits its lists at ";": under a path holding a
# newline or a ";" nothing is installed, as nothing could be removed safely again.
if("$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}" MATCHES "[\n;]")
  string(REPLACE "\n" "\\n" shown "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  message(FATAL_ERROR "not installing under \"${shown}\": it holds a newline or a \";\", which the list of "
    "the files installed cannot hold, so that they could not be uninstalled safely.")
endif()
if(BENCHMARK_INSTALL_FOREIGN OR NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
execute_process(COMMAND uname -m OUTPUT_VARIABLE machine OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(
  COMMAND sh -c "top=\"$1\" && . \"$top/tools/deliverables.sh\" && deliverable_for_machine \"$2\""
    sh "${benchmark_source_dir}" "${machine}"
  OUTPUT_VARIABLE taken OUTPUT_STRIP_TRAILING_WHITESPACE)
if(taken STREQUAL benchmark_deliverable)
  return()
endif()
if(taken STREQUAL "")
  set(takes "takes no deliverable")
else()
  set(takes "takes benchmark-${taken} (./setup builds it in build/setup/)")
endif()
message(FATAL_ERROR
  "not installing benchmark-${benchmark_deliverable} as bin/benchmark: this machine (${machine}) "
  "${takes}, not benchmark-${benchmark_deliverable}. To install benchmark-${benchmark_deliverable} "
  "all the same, for another machine's root or a package, set DESTDIR or configure this build "
  "with -DBENCHMARK_INSTALL_FOREIGN=ON.")
