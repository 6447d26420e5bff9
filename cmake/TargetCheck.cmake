# Refuses a compiler that does not build for the deliverable's architecture and ABI, so that no
# executable named after one deliverable is ever built for another (say, a -native preset run
# on a machine of another architecture).
include(CheckCXXSourceCompiles)

# condition: a preprocessor expression over the compiler's predefined macros. The check
# compiles and links with the deliverable's flags, which catches a mismatched ABI as well.
function(benchmark_check_target condition)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("
#if !(${condition})
#error not the deliverable's target
#endif
int main() { return 0; }" BENCHMARK_TARGET_MATCHES_${BENCHMARK_DELIVERABLE})
  if(NOT BENCHMARK_TARGET_MATCHES_${BENCHMARK_DELIVERABLE})
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
      OUTPUT_VARIABLE machine OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    unset(BENCHMARK_TARGET_MATCHES_${BENCHMARK_DELIVERABLE} CACHE)
    message(FATAL_ERROR
      "benchmark-${BENCHMARK_DELIVERABLE} needs a compiler for its own architecture and ABI "
      "(${condition}), but ${CMAKE_CXX_COMPILER} builds for '${machine}'. Use the "
      "'${BENCHMARK_DELIVERABLE}' preset, which cross-compiles, or the "
      "'${BENCHMARK_DELIVERABLE}-native' preset on a ${BENCHMARK_DELIVERABLE} machine.")
  endif()
endfunction()
