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
  file(READ "${table}" content)
  # One list item a line: a ";" in a value would split it, so it stands for itself as a mark.
  string(REPLACE ";" "<semicolon>" content "${content}")
  string(REGEX REPLACE "\n$" "" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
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
  # Only the facts a build needs: a value holding ";" would split into list items here.
  file(STRINGS "${table}" lines REGEX "^[A-Za-z0-9_]+[ \t]+(summary|flags|edition|target|triplet|qemu|proof_n)([ \t]|$)")
  set(names "")
  set(triplets "")
  set(known FALSE)
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([A-Za-z0-9_]+)[ \t]+([a-z_]+)[ \t]*(.*)$" ignored "${line}")
    list(APPEND names ${CMAKE_MATCH_1})
    if(CMAKE_MATCH_2 STREQUAL "triplet")
      list(APPEND triplets "${CMAKE_MATCH_3}")
    endif()
    if(CMAKE_MATCH_1 STREQUAL name)
      set(known TRUE)
      set(value "${CMAKE_MATCH_3}")
      if(CMAKE_MATCH_2 STREQUAL "flags" OR CMAKE_MATCH_2 STREQUAL "qemu")
        separate_arguments(value UNIX_COMMAND "${value}")
      endif()
      set(deliverable_${CMAKE_MATCH_2} "${value}" PARENT_SCOPE)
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
