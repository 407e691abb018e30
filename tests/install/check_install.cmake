# Installs the build in BUILD_DIR into a fresh prefix under WORK_DIR, checks
# the installed files, builds tests/install/consumer against the prefix and
# runs it. Run with cmake -P (see tests/CMakeLists.txt).

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run_step("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(file bin/quorvant include/quorvant/quorvant.h include/quorvant/matrix.h include/quorvant/matrix_files.h
    include/quorvant/names.h include/quorvant/pair_columns.h include/quorvant/polyserial.h share/man/man1/quorvant.1)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB_RECURSE config ${prefix}/*/quorvantConfig.cmake)
if(NOT config)
  message(FATAL_ERROR "no quorvantConfig.cmake under ${prefix}")
endif()
# The public headers (the API, its polyserial and Pearson correlations, the
# matrix mode with its table of pairs, its files, and the table of names),
# and nothing of src/.
file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/*)
list(SORT headers)
if(NOT headers STREQUAL "quorvant/matrix.h;quorvant/matrix_files.h;quorvant/names.h;quorvant/pair_columns.h;quorvant/polyserial.h;quorvant/quorvant.h")
  message(FATAL_ERROR "installed headers: ${headers}")
endif()
# One archive per imported target: the layers inside the library's archive
# (and the records inside the files' archive), none a consumer would have
# to name or could link by mistake.
file(GLOB_RECURSE archives RELATIVE ${prefix} ${prefix}/*.a)
list(TRANSFORM archives REPLACE ".*/" "")
list(SORT archives)
if(NOT archives STREQUAL "libquorvant_fit.a;libquorvant_io.a;libquorvant_matrix.a")
  message(FATAL_ERROR "installed archives: ${archives}")
endif()
# The exported targets ask for no build-tree target and no header-only
# dependency of the matrix mode.
file(GLOB_RECURSE exports ${prefix}/*/quorvantTargets.cmake)
file(READ "${exports}" export_text)
foreach(name Eigen nlohmann quorvant_formats quorvant_records quorvant_model)
  if(export_text MATCHES "${name}")
    message(FATAL_ERROR "the exported targets name ${name}")
  endif()
endforeach()

run_step("the installed program" ${prefix}/bin/quorvant --version)
if(NOT step_output MATCHES "^quorvant [0-9]+\\.[0-9]+\\.[0-9]+")
  message(FATAL_ERROR "quorvant --version said: ${step_output}")
endif()

run_step("configuring the consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer
  -B ${WORK_DIR}/consumer -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix})
run_step("building the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run_step("running the consumer" ${WORK_DIR}/consumer/consumer)
if(NOT step_output MATCHES "3 x 3 converged rho 0\\.87" OR NOT step_output MATCHES "matrix of 3 items, 9 of 9"
   OR NOT step_output MATCHES "read 3 items of 60 cases; pairs.csv item1,item2,n,rho,se,")
  message(FATAL_ERROR "the consumer said: ${step_output}")
endif()
message(STATUS "${step_output}")
