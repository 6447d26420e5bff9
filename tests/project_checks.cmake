# Checks of the project as a whole, in the build of their own that BENCHMARK_PROJECT_CHECKS asks
# for. Each is registered only where its tools are found, so that a machine without some of them
# tests what it can and says what it leaves out.

function(benchmark_left_out check tools)
  message(STATUS "${check} is left out: ${tools} not found (tools/install-deps installs them)")
endfunction()

# The compiler and flags comparison, and the deliverable against plain C.
find_program(BENCHMARK_GXX g++)
if(BENCHMARK_GXX)
  add_test(NAME compare COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/compare_test.py)
  # The longest tests start first, so that the short ones fill the time beside them.
  set_tests_properties(compare PROPERTIES TIMEOUT 450 COST 1100)
  # The status line of long work on a terminal (bench/progress.py), compare's among them.
  add_test(NAME progress COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/progress_test.py)
  set_tests_properties(progress PROPERTIES TIMEOUT 300)
else()
  benchmark_left_out("The comparison of compilers" g++)
endif()
# The run record, made as on a bare board (dash, and busybox where present), and its report.
find_program(BENCHMARK_DASH dash)
if(BENCHMARK_DASH)
  add_test(NAME record COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/record_test.py)
  set_tests_properties(record PROPERTIES COST 1050)
  # record -a on this machine with the real deliverable: copies at once on distinct CPUs, the
  # report agreeing with the record, Ctrl-C in a round leaving no copy behind.
  add_test(NAME throughput
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/throughput_test.py $<TARGET_FILE:benchmark>)
  # Every tool that takes n or k from a user takes the same texts, and refuses the same.
  add_test(NAME integers COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/integers_test.py)
  # Every tool that prints a name or path from its input prints it on one line, escapes shown.
  add_test(NAME names COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/names_test.py)
  # bench/kit: the board kit it writes, unpacked by tar and busybox tar, and what it refuses.
  add_test(NAME kit COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/kit_test.py)
  # bench/capture: a machine's dump holds what the runner reads, and nothing private, and the
  # runner records the dump as it records the machine.
  add_test(NAME capture COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/capture_test.py)
else()
  benchmark_left_out("The run record's test" dash)
endif()
add_test(NAME report COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/report_test.py)
# bench/report over the committed records, every output against the committed one, byte for byte.
add_test(NAME report_outputs COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/report_outputs_test.py)
# report.html in headless Chromium, one browser for all its cases; a screenshot of the page is
# left in the build folder. Where Chromium, its driver or Selenium is missing the test says which
# and exits 77, counted as skipped.
add_test(NAME page COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/page_test.py
  --out ${CMAKE_BINARY_DIR}/page)
set_tests_properties(page PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
# The controller tools' package (bench/benchtools): statistics on known values, Markdown, CSV, publishing.
add_test(NAME benchtools COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/benchtools_test.py)
# The verdicts the controller gives a measurement (throttled, emulated, busy), on small dumps of
# what the board gathers, and records of each schema through the one reader.
add_test(NAME verdicts COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/verdicts_test.py)
# Every reader of deliverables.table refuses the same malformed lines, naming them alike.
add_test(NAME table_readers COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/table_test.py)
add_test(NAME kernel_overhead
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/kernel_overhead_test.py ${CMAKE_BINARY_DIR})
# tools/clock-compare with this build's clock probe: its refusals and the shape of its table.
add_test(NAME clock_compare
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/clock_compare_test.py $<TARGET_FILE:clock_probe>)

# Static analysis in both editions; any finding fails, informational lines do not. The parser
# and the fuzz target are the same in both, and analysed once.
set(analysed_current
  ${PROJECT_SOURCE_DIR}/src/benchmark.cpp ${PROJECT_SOURCE_DIR}/src/primes.cpp
  ${PROJECT_SOURCE_DIR}/src/parse_int.cpp ${PROJECT_SOURCE_DIR}/fuzz/parse_int_fuzzer.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/replay.cpp)
set(analysed_classic ${PROJECT_SOURCE_DIR}/src/benchmark.cpp ${PROJECT_SOURCE_DIR}/src/primes.cpp)
find_program(CLANG_TIDY clang-tidy)
find_program(CPPCHECK cppcheck)
if(CPPCHECK)
  set(cppcheck_options --std=c++17 --language=c++ --enable=warning,style,performance,portability
    --inconclusive --inline-suppr --error-exitcode=1 --quiet)
  # Cppcheck 2.11 and later limit the branches they follow unless told to follow them all.
  execute_process(COMMAND ${CPPCHECK} --version OUTPUT_VARIABLE cppcheck_version ERROR_QUIET)
  string(REGEX MATCH "[0-9]+\\.[0-9]+" cppcheck_version "${cppcheck_version}")
  if(cppcheck_version VERSION_GREATER_EQUAL 2.11)
    list(APPEND cppcheck_options --check-level=exhaustive)
  endif()
endif()
foreach(edition current classic)
  string(COMPARE EQUAL ${edition} classic classic)
  if(CLANG_TIDY)
    add_test(NAME clang_tidy_${edition}
      COMMAND ${CLANG_TIDY} -p ${CMAKE_BINARY_DIR} --quiet
        --extra-arg=-UBENCHMARK_CLASSIC_EDITION --extra-arg=-DBENCHMARK_CLASSIC_EDITION=${classic}
        ${analysed_${edition}})
  endif()
  if(CPPCHECK)
    add_test(NAME cppcheck_${edition}
      COMMAND ${CPPCHECK} ${cppcheck_options}
        -I ${PROJECT_SOURCE_DIR}/src -DBENCHMARK_CLASSIC_EDITION=${classic} ${analysed_${edition}})
  endif()
endforeach()
# The clock probe: clang-tidy in this build's configuration, cppcheck once for each instruction
# set whose add chain its source picks, by the compiler's predefined macros for it.
set(probe_source ${PROJECT_SOURCE_DIR}/src/clock_probe/clock_probe.cpp)
if(CLANG_TIDY)
  add_test(NAME clang_tidy_clock_probe COMMAND ${CLANG_TIDY} -p ${CMAKE_BINARY_DIR} --quiet ${probe_source})
endif()
if(CPPCHECK)
  set(macros_x86_64 __x86_64__)
  set(macros_i386 __i386__)
  set(macros_armv5 __arm__ __ARM_ARCH=5)
  set(macros_armv7 __arm__ __ARM_ARCH=7)
  set(macros_aarch64 __aarch64__)
  set(macros_riscv64 __riscv __riscv_xlen=64)
  set(macros_ppc64le __powerpc64__ __LITTLE_ENDIAN__)
  set(macros_s390x __s390x__)
  foreach(isa x86_64 i386 armv5 armv7 aarch64 riscv64 ppc64le s390x)
    list(TRANSFORM macros_${isa} PREPEND -D)
    add_test(NAME cppcheck_clock_probe_${isa}
      COMMAND ${CPPCHECK} ${cppcheck_options} -I ${PROJECT_SOURCE_DIR}/src/clock_probe ${macros_${isa}} ${probe_source})
  endforeach()
endif()
if(NOT CLANG_TIDY)
  benchmark_left_out("Static analysis with clang-tidy" clang-tidy)
endif()
if(NOT CPPCHECK)
  benchmark_left_out("Static analysis with cppcheck" cppcheck)
endif()

find_program(MANDOC mandoc)
if(MANDOC)
  add_test(NAME man_page_lint
    COMMAND ${MANDOC} -Tlint ${PROJECT_SOURCE_DIR}/man/benchmark.1 ${PROJECT_SOURCE_DIR}/man/clock_probe.1)
else()
  benchmark_left_out("The man page's lint" mandoc)
endif()

# shellcheck over every shell script and pyflakes over every Python program in the tree. They are
# found at configure time by name (*.py) or by their first line, so a new script joins without
# being listed here; build trees and the tools' output folders are passed over.
function(benchmark_find_scripts shell_out python_out)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/*)
  list(FILTER files EXCLUDE REGEX "^(\\.git|build|dist|[^/]*-out)/")
  set(shell "")
  set(python "")
  foreach(file ${files})
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${PROJECT_SOURCE_DIR}/${file} NORMALIZE in_build_tree)
    if(in_build_tree)
      continue()
    endif()
    if(file MATCHES "\\.py$")
      list(APPEND python ${file})
      continue()
    endif()
    file(READ ${PROJECT_SOURCE_DIR}/${file} first_line LIMIT 64)
    if(first_line MATCHES "^#![ \t]*[^ \t\n]*/(env[ \t]+)?python3?[ \t]*\n")
      list(APPEND python ${file})
    elseif(first_line MATCHES "^#![ \t]*[^ \t\n]*/(env[ \t]+)?(sh|dash|bash|ksh)[ \t]*\n")
      list(APPEND shell ${file})
    endif()
  endforeach()
  # Extensionless scripts at fixed places: without them, the search itself has gone wrong, and
  # a lint over nothing would pass.
  if(NOT "setup" IN_LIST shell OR NOT "bench/report" IN_LIST python)
    message(FATAL_ERROR "The search for scripts missed setup or bench/report; found: ${shell} ${python}")
  endif()
  set(${shell_out} ${shell} PARENT_SCOPE)
  set(${python_out} ${python} PARENT_SCOPE)
endfunction()
# -x follows the files that scripts source (tools/deliverables.sh), named from the top of the tree.
find_program(SHELLCHECK shellcheck)
# Debian's pyflakes3 runs under the system's Python, which has the module, whatever python3
# comes first on the PATH.
find_program(PYFLAKES NAMES pyflakes3 pyflakes)
if(SHELLCHECK OR PYFLAKES)
  benchmark_find_scripts(shell_scripts python_programs)
endif()
if(SHELLCHECK)
  add_test(NAME shellcheck COMMAND ${SHELLCHECK} -x ${shell_scripts} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
else()
  benchmark_left_out("The shell scripts' lint" shellcheck)
endif()
if(PYFLAKES)
  add_test(NAME pyflakes COMMAND ${PYFLAKES} ${python_programs} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
else()
  benchmark_left_out("The Python programs' lint" pyflakes3)
endif()

# A build whose flags hold quotes and a backslash: they reach the recorded build line intact.
add_test(NAME quoted_flags
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/quoted_flags_test.py ${PROJECT_SOURCE_DIR}
    ${CMAKE_CURRENT_BINARY_DIR}/quoted_flags ${BENCHMARK_DELIVERABLE} ${CMAKE_CXX_COMPILER})
set_tests_properties(quoted_flags PROPERTIES TIMEOUT 300)

# The release needs every deliverable's toolchain (its g++, and the objdump that its work is counted
# with under qemu) and dpkg; its test also lintian and qemu-arm.
set(release_tools git dpkg-query dpkg-deb dpkg lintian readelf sha256sum gzip tar qemu-arm)
foreach(triplet ${benchmark_triplets})
  list(APPEND release_tools ${triplet}-g++ ${triplet}-objdump)
endforeach()
set(missing "")
foreach(tool ${release_tools})
  string(MAKE_C_IDENTIFIER "BENCHMARK_TOOL_${tool}" variable)
  find_program(${variable} ${tool})
  if(NOT ${variable})
    list(APPEND missing ${tool})
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  benchmark_left_out("The release test" "${missing}")
else()
  add_test(NAME release_reproducible
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/release_test.py ${PROJECT_SOURCE_DIR})
  set_tests_properties(release_reproducible PROPERTIES TIMEOUT 900 COST 1000)
endif()

# An unknown deliverable is a configure error that lists the known ones.
add_test(NAME unknown_deliverable
  COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${CMAKE_CURRENT_BINARY_DIR}/unknown_deliverable
    -DBENCHMARK_DELIVERABLE=mips -DBENCHMARK_TESTS=OFF)
# CMake wraps the message's lines at any space.
list(JOIN benchmark_deliverables ",[ \n]+" known)
set_tests_properties(unknown_deliverable PROPERTIES PASS_REGULAR_EXPRESSION "must be one of ${known}, not 'mips'")

# The committed presets are the ones the table gives.
add_test(NAME presets_current COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/presets --check)
add_test(NAME presets COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/presets_test.py)

# The fleet playbook against this x86-64 machine and an ARM root through Ansible's chroot
# connection, and ansible-lint over it. The test exits 77, counted as skipped, where this
# machine cannot run a foreign root. Locks, refusals and interruptions use hosts on this machine
# alone, in a test of their own that runs beside it.
find_program(BENCHMARK_ANSIBLE_PLAYBOOK ansible-playbook)
find_program(BENCHMARK_MMDEBSTRAP mmdebstrap)
if(NOT BENCHMARK_DELIVERABLE STREQUAL "x86_64")
  message(STATUS "The fleet test is left out: it runs on an x86-64 controller")
elseif(BENCHMARK_ANSIBLE_PLAYBOOK AND BENCHMARK_MMDEBSTRAP)
  add_test(NAME fleet
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/fleet_test.py ${PROJECT_SOURCE_DIR}
      $<TARGET_FILE:benchmark> Fleet)
  add_test(NAME fleet_locks
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/fleet_test.py ${PROJECT_SOURCE_DIR}
      $<TARGET_FILE:benchmark> Locks Controller)
  set_tests_properties(fleet PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77 COST 900)
  set_tests_properties(fleet_locks PROPERTIES TIMEOUT 900 COST 800)
else()
  benchmark_left_out("The fleet test" "ansible-playbook or mmdebstrap")
endif()
find_program(BENCHMARK_ANSIBLE_LINT ansible-lint)
if(BENCHMARK_ANSIBLE_LINT)
  add_test(NAME ansible_lint
    COMMAND ${BENCHMARK_ANSIBLE_LINT} --offline --nocolor benchmark.yml unlock.yml lock.yml inventory.example.yml
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/fleet)
else()
  benchmark_left_out("The playbook's lint" ansible-lint)
endif()
