# The include graph of the layers, from the #include lines of src/:
#
#   numerics   src/model/normal.*, src/model/chisq.*
#   model      the rest of src/model, with driver/model_state.h and driver/setup.*
#   minimizer  src/stepit
#   records    src/textio (the record reader and writer, the sinks)
#   formats    src/input, src/report
#   app        the rest of src/driver, src/api
#
# Nothing in numerics, model or the minimizer may include a file of the
# records, the formats or the app; the records may include nothing of
# numerics, the model, the minimizer, the formats or the app. The includes
# that still break these rules are listed in `known` below, each with what
# it is for; an include that breaks them and is not listed fails, and so
# does a listed one that is gone (remove it from the list). Run with
# cmake -DSOURCE_DIR=... -P.

set(known)

function(layer_of path out)
  if(path MATCHES "^(src/)?model/(normal|chisq)\\.")
    set(layer numerics)
  elseif(path MATCHES "^(src/)?model/" OR path MATCHES "^(src/)?driver/(model_state\\.h|setup\\.)")
    set(layer model)
  elseif(path MATCHES "^(src/)?stepit/")
    set(layer minimizer)
  elseif(path MATCHES "^(src/)?textio/")
    set(layer records)
  elseif(path MATCHES "^(src/)?(input|report)/")
    set(layer formats)
  elseif(path MATCHES "^(src/)?(driver|api)/")
    set(layer app)
  else()
    set(layer other)
  endif()
  set(${out} ${layer} PARENT_SCOPE)
endfunction()

set(forbidden_numerics records formats app)
set(forbidden_model records formats app)
set(forbidden_minimizer records formats app)
set(forbidden_records numerics model minimizer formats app)

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
list(SORT files)
set(found)
set(faults)
foreach(file ${files})
  layer_of(${file} from)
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
