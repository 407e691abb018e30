# The link graph of the layers, from the targets' link libraries as the
# build resolves them (tests/CMakeLists.txt writes them into LINK_EDGES at
# configure time, generator expressions evaluated). Each layer's target may
# link, directly or through another layer, only the layers below it:
#
#   quorvant_numerics, quorvant_records   nothing of the project
#   quorvant_minimizer   numerics
#   quorvant_model       minimizer, numerics
#   quorvant_formats     minimizer, model, numerics, records
#   quorvant_fit     minimizer, model, numerics: no file format, no record
#   quorvant_matrix      the library and what it links
#   quorvant_io          the matrix mode and what it links, the records
#   quorvant_app         everything
#
# The include graph (check_includes.cmake) keeps the sources to the same
# rules; this one catches an edge added in CMake alone, which would let the
# installed library pull in the formats unseen. Run with
# cmake -DLINK_EDGES=... -P.

cmake_minimum_required(VERSION 3.25)
include(${LINK_EDGES})

set(allowed_quorvant_numerics)
set(allowed_quorvant_records)
set(allowed_quorvant_minimizer quorvant_numerics)
set(allowed_quorvant_model quorvant_minimizer quorvant_numerics)
set(allowed_quorvant_formats quorvant_minimizer quorvant_model quorvant_numerics quorvant_records)
set(allowed_quorvant_fit quorvant_minimizer quorvant_model quorvant_numerics)
set(allowed_quorvant_matrix quorvant_fit quorvant_minimizer quorvant_model quorvant_numerics)
set(allowed_quorvant_io quorvant_matrix quorvant_fit quorvant_minimizer quorvant_model quorvant_numerics
  quorvant_records)

set(faults)
foreach(target ${layer_targets})
  if(NOT DEFINED allowed_${target})
    continue()  # the application may link every layer
  endif()
  # Everything the target links, through the project's own targets.
  set(reached)
  set(queue ${links_${target}})
  while(queue)
    list(POP_FRONT queue next)
    if(NOT next MATCHES "^quorvant_" OR next IN_LIST reached)
      continue()
    endif()
    list(APPEND reached ${next})
    list(APPEND queue ${links_${next}})
  endwhile()
  foreach(linked ${reached})
    if(NOT linked IN_LIST allowed_${target})
      list(APPEND faults "${target} links ${linked}")
    endif()
  endforeach()
endforeach()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "link graph:\n  ${text}")
endif()
list(LENGTH layer_targets n)
message(STATUS "link graph: the ${n} layer targets link only the layers below them")
