# Reads deliverables.table, the one place the deliverables' facts are written.
#
# benchmark_read_deliverables(NAME): sets, in the caller's scope, benchmark_deliverables to the
# deliverables' names in the table's order, benchmark_deliverable_known to whether NAME is one
# of them, and deliverable_<key> to each of NAME's facts (deliverable_flags and deliverable_qemu
# as lists), and benchmark_triplets to every deliverable's triplet, in the same order.
#
# The table is checked first against the grammar its header writes, as every reader of it does:
# a line that breaks it stops the configuration with "<table>:<line>: <why>".
# cmake -DBENCHMARK_TABLE=TABLE -P cmake/Deliverables.cmake checks a table alone.

# Sets out, in the caller's scope, to the lines of the table, one list item a line. A ";" in a
# line would split it, and a "[", "]" or "\\" would join it to the lines after it (CMake's lists
# do not split inside brackets, nor at an escaped ";"): each stands as a mark, after "<" has
# become "<lt>", so that no text of the table passes for a mark. benchmark_table_text gives a
# line's text back as written.
function(benchmark_table_lines table out)
  file(READ "${table}" content)
  string(REPLACE "<" "<lt>" content "${content}")
  string(REPLACE ";" "<semicolon>" content "${content}")
  string(REPLACE "[" "<open>" content "${content}")
  string(REPLACE "]" "<close>" content "${content}")
  string(REPLACE "\\" "<backslash>" content "${content}")
  string(REGEX REPLACE "\n$" "" content "${content}")
  string(REPLACE "\n" ";" content "${content}")
  set(${out} "${content}" PARENT_SCOPE)
endfunction()

# Sets out, in the caller's scope, to text (from benchmark_table_lines) as the table writes it.
function(benchmark_table_text text out)
  string(REPLACE "<semicolon>" ";" text "${text}")
  string(REPLACE "<open>" "[" text "${text}")
  string(REPLACE "<close>" "]" text "${text}")
  string(REPLACE "<backslash>" "\\" text "${text}")
  string(REPLACE "<lt>" "<" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(benchmark_check_deliverables table)
  # file(READ) drops carriage returns: they are looked for in the bytes, a line being the
  # newlines before the first one, plus one.
  file(READ "${table}" bytes HEX)
  if(bytes MATCHES "^(([^0].|0[^d])*)0d")
    string(REGEX REPLACE "(..)" "\\1 " pairs "${CMAKE_MATCH_1}")
    string(REGEX MATCHALL "0a " newlines "${pairs}")
    list(LENGTH newlines number)
    math(EXPR number "${number} + 1")
    message(FATAL_ERROR "${table}:${number}: a carriage return (the table has Unix line ends)")
  endif()
  benchmark_table_lines("${table}" lines)
  set(number 0)
  set(seen "")
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    set(why "")
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    elseif(NOT line MATCHES "^([a-z0-9_]+) ([a-z][a-z0-9_.]*)( .*)?$")
      set(why "not \"name key value\" (name [a-z0-9_]+, key [a-z][a-z0-9_.]*, one space after each)")
    else()
      set(pair "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}")
      list(FIND seen "${pair}" first)
      if(first GREATER -1)
        list(GET seen_lines ${first} first_line)
        set(why "a second ${CMAKE_MATCH_2} for ${CMAKE_MATCH_1}, first on line ${first_line}")
      endif()
      list(APPEND seen "${pair}")
      list(APPEND seen_lines "${number}")
    endif()
    if(why)
      message(FATAL_ERROR "${table}:${number}: ${why}")
    endif()
  endforeach()
endfunction()

function(benchmark_read_deliverables name)
  set(table "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../deliverables.table")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${table}")
  benchmark_check_deliverables("${table}")
  benchmark_table_lines("${table}" lines)
  set(names "")
  set(triplets "")
  set(known FALSE)
  foreach(line IN LISTS lines)
    # Only the facts a build needs: a value holding ";" would split into list items here.
    if(NOT line MATCHES "^([a-z0-9_]+) (summary|flags|edition|target|triplet|qemu|proof_n)( (.*))?$")
      continue()
    endif()
    set(fact_of "${CMAKE_MATCH_1}")
    set(key "${CMAKE_MATCH_2}")
    benchmark_table_text("${CMAKE_MATCH_4}" value)
    list(APPEND names ${fact_of})
    if(key STREQUAL "triplet")
      list(APPEND triplets "${value}")
    endif()
    if(fact_of STREQUAL name)
      set(known TRUE)
      if(key STREQUAL "flags" OR key STREQUAL "qemu")
        separate_arguments(value UNIX_COMMAND "${value}")
      endif()
      set(deliverable_${key} "${value}" PARENT_SCOPE)
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(benchmark_deliverables ${names} PARENT_SCOPE)
  set(benchmark_deliverable_known ${known} PARENT_SCOPE)
  set(benchmark_triplets ${triplets} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED BENCHMARK_TABLE)
  benchmark_check_deliverables("${BENCHMARK_TABLE}")
endif()
