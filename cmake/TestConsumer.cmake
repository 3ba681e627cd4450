# The test package_consumer (cmake -P): installs a build into a fresh prefix and uses it as
# another project would: the client, a program built with find_package(Quorin), the same
# program built with pkg-config, and the configure of a project that adds the source tree.
#   -DQUORIN_BUILD_DIR= -DQUORIN_SOURCE_DIR= -DQUORIN_VERSION= -DQUORIN_LIBDIR= -DCXX= [-DCXX_FLAGS=]
set(stage ${QUORIN_BUILD_DIR}/package-consumer)
set(prefix ${stage}/prefix)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/data)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "${line}: ${status}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect what got wanted)
  if(NOT got STREQUAL wanted)
    message(FATAL_ERROR "${what}: got '${got}', wanted '${wanted}'")
  endif()
endfunction()

message(STATUS "installing into ${prefix}")
run(${CMAKE_COMMAND} --install ${QUORIN_BUILD_DIR} --prefix ${prefix})
foreach(file IN ITEMS include/quorin/Quorin.h ${QUORIN_LIBDIR}/cmake/Quorin/QuorinConfigVersion.cmake
                      ${QUORIN_LIBDIR}/pkgconfig/quorin.pc share/man/man1/quorin.1
                      share/bash-completion/completions/quorin share/doc/quorin/copyright)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

run(${prefix}/bin/quorin --version)
expect("quorin --version" "${out}" "quorin ${QUORIN_VERSION}\n")
run(${prefix}/bin/quorin create --database ${stage}/data --start 41)

message(STATUS "a program built with find_package(Quorin)")
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/consumer -B ${stage}/build -G "Unix Makefiles"
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
run(${CMAKE_COMMAND} --build ${stage}/build)
run(${stage}/build/consumer ${stage}/data)
expect("the program of find_package" "${out}" "42\n47\n")

message(STATUS "a program built with pkg-config")
set(ENV{PKG_CONFIG_PATH} ${prefix}/${QUORIN_LIBDIR}/pkgconfig)
run(pkg-config --cflags --libs quorin)
string(STRIP "${out}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(extra UNIX_COMMAND "${CXX_FLAGS}")
run(${CXX} -std=c++20 -fPIC ${extra} ${CMAKE_CURRENT_LIST_DIR}/consumer/main.cpp ${flags} -o ${stage}/pkg-consumer)
run(${stage}/pkg-consumer ${stage}/data)
expect("the program of pkg-config" "${out}" "52\n57\n")

message(STATUS "a project that adds the source tree")
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/consumer -B ${stage}/subdir -G "Unix Makefiles"
    -DQUORIN_SOURCE=${QUORIN_SOURCE_DIR} -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)

file(REMOVE_RECURSE ${stage})
