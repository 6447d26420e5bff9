# Reads deliverables.table, the one place the deliverables' facts are written.
#
# benchmark_read_deliverables(NAME): sets, in the caller's scope, benchmark_deliverables to the
# deliverables' names in the table's order, benchmark_deliverable_known to whether NAME is one
# of them, and deliverable_<key> to each of NAME's facts (deliverable_flags and deliverable_qemu
# as lists), and benchmark_triplets to every deliverable's triplet, in the same order.
function(benchmark_read_deliverables name)
  set(table "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../deliverables.table")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${table}")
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
