# The include graph of the layers, from the #include lines of src/. Each
# folder of src/ is one layer:
#
#   numerics   the normal and chi-squared functions, one-based arrays
#   minimizer  STEPIT with its error analysis, and Newton's method
#   model      the models of a table, the set-up, the objective, the profile
#   formats    the input files, the report, OUTPUT.json, the pages, the trace
#   fit        the public API of one table (fit, profile_curve) and the one
#              estimation driver that fit() and the run share
#   matrix     the matrix mode's computation, on the public API alone
#   io         the matrix mode's files: the CSV data and output, the shards, merge
#   app        the run, the batch, the command line, the exit statuses
#   records    the record reader and writer, the sinks, the output files
#
# In the order numerics < minimizer < model < formats < fit < app a layer
# may include only its own and the layers before it, except that the fit
# layer includes neither the formats nor the records (it is installed without
# them); the records may be included by the formats, the matrix files and
# the application and include nothing of the other layers. The matrix mode
# includes no internal header of another layer (it sees the public API
# only); its files (io) may include the matrix mode and the records. An
# include that breaks these rules is listed in `known` with what it is for;
# one that is not listed fails, and so does a listed one that is gone (remove
# it from the list). Run with cmake -DSOURCE_DIR=... -P.

set(known)

function(layer_of path out)
  if(path MATCHES "^(src/)?(numerics|model|minimizer|records|formats|fit|matrix|io|app)/")
    set(layer ${CMAKE_MATCH_2})
  else()
    set(layer other)
  endif()
  set(${out} ${layer} PARENT_SCOPE)
endfunction()

set(forbidden_numerics model minimizer records formats fit matrix io app)
set(forbidden_minimizer model records formats fit matrix io app)
set(forbidden_model records formats fit matrix io app)
set(forbidden_records numerics model minimizer formats fit matrix io app)
set(forbidden_formats fit matrix io app)
set(forbidden_fit records formats matrix io app)
set(forbidden_matrix numerics model minimizer records formats fit io app)
set(forbidden_io numerics model minimizer formats fit app)

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
list(SORT files)
set(found)
set(faults)
foreach(file ${files})
  layer_of(${file} from)
  if(from STREQUAL "other")
    list(APPEND faults "${file} is in no layer's folder")
    continue()
  endif()
  if(NOT DEFINED forbidden_${from})
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" target "${line}")
    layer_of(${target} to)
    list(FIND forbidden_${from} ${to} bad)
    if(bad GREATER -1)
      set(edge "${file} -> ${target}")
      list(FIND known "${edge}" listed)
      if(listed EQUAL -1)
        list(APPEND faults "${edge} (${from} includes ${to})")
      else()
        list(APPEND found "${edge}")
      endif()
    endif()
  endforeach()
endforeach()
foreach(edge ${known})
  list(FIND found "${edge}" seen)
  if(seen EQUAL -1)
    list(APPEND faults "${edge} is listed as known but no longer there: remove it from the list")
  endif()
endforeach()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "include graph:\n  ${text}")
endif()
list(LENGTH found n)
message(STATUS "include graph: no new include across the layers (${n} known ones left)")
