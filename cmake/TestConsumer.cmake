# The tests package_consumer and package_consumer_names (cmake -P): install a build into a
# fresh prefix and use it as another project would. MODE=all: the client, a program built
# with find_package(Quorin), the same program built with pkg-config, a program with a SQLite
# of its own beside the component, and the configure of a project that adds the source tree.
# MODE=names: a program with an Exception and a Random(int) of its own.
#   -DMODE= -DQUORIN_BUILD_DIR= -DQUORIN_SOURCE_DIR= -DQUORIN_VERSION= -DQUORIN_LIBDIR= -DCXX=
#   -DQUORIN_SQLITE_VERSION= -DSYSTEM_SQLITE_VERSION= (empty: none) [-DCXX_FLAGS=]
set(stage ${QUORIN_BUILD_DIR}/package-consumer-${MODE})
set(prefix ${stage}/prefix)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/data)

include(${CMAKE_CURRENT_LIST_DIR}/TestRun.cmake)

function(expect what got wanted)
  if(NOT got STREQUAL wanted)
    message(FATAL_ERROR "${what}: got '${got}', wanted '${wanted}'")
  endif()
endfunction()

message(STATUS "installing into ${prefix}")
run(${CMAKE_COMMAND} --install ${QUORIN_BUILD_DIR} --prefix ${prefix})
foreach(file IN ITEMS include/quorin/Quorin.h ${QUORIN_LIBDIR}/cmake/Quorin/QuorinConfigVersion.cmake
                      ${QUORIN_LIBDIR}/pkgconfig/quorin.pc share/man/man1/quorin.1.gz
                      share/bash-completion/completions/quorin share/doc/quorin/copyright
                      share/doc/libquorin-dev/copyright share/doc/quorin/changelog.Debian.gz)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# Every other package's target that the exported ones name, the package's config finds itself,
# not through what another package happens to find.
file(READ ${prefix}/${QUORIN_LIBDIR}/cmake/Quorin/QuorinTargets.cmake targets)
file(READ ${prefix}/${QUORIN_LIBDIR}/cmake/Quorin/QuorinConfig.cmake config)
string(REGEX MATCHALL "[A-Za-z0-9_]+::[A-Za-z0-9_]+" named "${targets}")
list(REMOVE_DUPLICATES named)
set(packages Qt6::Qt6 PostgreSQL::PostgreSQL SQLite::SQLite3 Threads::Threads)
foreach(target IN LISTS named)
  string(REGEX REPLACE "::.*" "" space "${target}")
  if(space STREQUAL "Quorin")
    continue()
  endif()
  set(package ${packages})
  list(FILTER package INCLUDE REGEX "^${space}::")
  if(NOT package)
    message(FATAL_ERROR "the Quorin package names ${target}, of no package known here")
  endif()
  string(REGEX REPLACE "^.*::" "" package "${package}")
  string(FIND "${config}" "find_dependency(${package}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the Quorin package names ${target} but does not find ${package}")
  endif()
endforeach()

run(${prefix}/bin/quorin create --database ${stage}/data --start 41)
set(configure_consumer ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/consumer -G "Unix Makefiles"
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)

if(MODE STREQUAL "names")
  message(STATUS "a program with an Exception and a Random(int) of its own")
  run(${configure_consumer} -B ${stage}/build -DQUORIN_CONSUMER_OWN_NAMES=ON)
  run(${CMAKE_COMMAND} --build ${stage}/build --target own_names)
  set(ENV{QUORIN_BUSY_WAIT_MS} 0)
  run(${stage}/build/own_names ${stage}/data)
  # Key 42 at the third attempt; the program's Random called once, by the program.
  expect("the program with names of its own" "${out}" "42 3 1\n")
  file(REMOVE_RECURSE ${stage})
  return()
endif()

run(${prefix}/bin/quorin --version)
string(REGEX REPLACE "\nlibpq [0-9.]+\n$" "\n" without_libpq "${out}")
expect("quorin --version" "${without_libpq}" "quorin ${QUORIN_VERSION}\nSQLite ${QUORIN_SQLITE_VERSION}\n")

message(STATUS "a program built with find_package(Quorin)")
set(own_sqlite OFF)
if(SYSTEM_SQLITE_VERSION)
  set(own_sqlite ON)
endif()
run(${configure_consumer} -B ${stage}/build -DQUORIN_CONSUMER_OWN_SQLITE=${own_sqlite})
run(${CMAKE_COMMAND} --build ${stage}/build)
run(${stage}/build/consumer ${stage}/data)
expect("the program of find_package" "${out}" "42\n47\n")
if(own_sqlite)
  message(STATUS "a program with a SQLite of its own")
  run(${stage}/build/own_sqlite ${stage}/data)
  expect("the program with its own SQLite" "${out}" "${SYSTEM_SQLITE_VERSION}\n52\n")
endif()

message(STATUS "a program built with pkg-config")
if(own_sqlite)
  set(pkg_first 57)
  set(pkg_second 62)
else()
  set(pkg_first 52)
  set(pkg_second 57)
endif()
set(ENV{PKG_CONFIG_PATH} ${prefix}/${QUORIN_LIBDIR}/pkgconfig)
run(pkg-config --cflags --libs quorin)
string(STRIP "${out}" flags)
# What the CMake package has the linker keep, pkg-config's flags keep too.
file(READ ${prefix}/${QUORIN_LIBDIR}/cmake/Quorin/QuorinTargets.cmake targets)
string(REGEX MATCHALL "--require-defined=[A-Za-z0-9_]+" kept "${targets}")
foreach(option IN LISTS kept)
  string(FIND " ${flags} " " -Wl,${option} " at)
  if(at EQUAL -1)
    message(FATAL_ERROR "quorin.pc does not keep what the CMake package keeps (${option}): ${flags}")
  endif()
endforeach()
# Its libraries in an order that a linker of one pass resolves, whichever objects a program
# pulls in: none of them needs a name that only a library before it defines.
string(REGEX MATCHALL "-lquorin[a-z0-9_]*" ours "${flags}")
set(archives "")
foreach(library IN LISTS ours)
  string(REGEX REPLACE "^-l" "" library "${library}")
  set(archive ${prefix}/${QUORIN_LIBDIR}/lib${library}.a)
  if(EXISTS ${archive})
    list(APPEND archives ${library})
    run(nm -g --defined-only --format=just-symbols ${archive})
    file(WRITE ${stage}/${library}.defined "${out}")
    run(nm -g --undefined-only --format=just-symbols ${archive})
    file(WRITE ${stage}/${library}.needed "${out}")
    foreach(list IN ITEMS defined needed)
      run(sort -u -o ${stage}/${library}.${list} ${stage}/${library}.${list})
    endforeach()
  endif()
endforeach()
set(before "")
set(after ${archives})
foreach(library IN LISTS archives)
  list(POP_FRONT after)
  # What this library and those after it define, that an earlier one's definition can't hide.
  set(here ${stage}/${library}.defined)
  foreach(later IN LISTS after)
    list(APPEND here ${stage}/${later}.defined)
  endforeach()
  run(sort -u ${here})
  file(WRITE ${stage}/${library}.reachable "${out}")
  foreach(earlier IN LISTS before)
    run(comm -12 ${stage}/${library}.needed ${stage}/${earlier}.defined)
    file(WRITE ${stage}/missed "${out}")
    run(comm -23 ${stage}/missed ${stage}/${library}.reachable)
    if(NOT out STREQUAL "")
      message(FATAL_ERROR "quorin.pc lists lib${library} after lib${earlier}, which defines what it needs:\n${out}")
    endif()
  endforeach()
  list(APPEND before ${library})
endforeach()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(extra UNIX_COMMAND "${CXX_FLAGS}")
run(${CXX} -std=c++20 -fPIC ${extra} ${CMAKE_CURRENT_LIST_DIR}/consumer/main.cpp ${flags} -o ${stage}/pkg-consumer)
set(ENV{LD_LIBRARY_PATH} ${prefix}/${QUORIN_LIBDIR})  # a shared build's, without a run path
run(${stage}/pkg-consumer ${stage}/data)
expect("the program of pkg-config" "${out}" "${pkg_first}\n${pkg_second}\n")

set(next_key ${pkg_second})
foreach(fetch IN ITEMS OFF ON)
  message(STATUS "a project that adds the source tree (FetchContent: ${fetch})")
  run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/consumer -B ${stage}/source-${fetch} -G "Unix Makefiles"
      -DQUORIN_SOURCE=${QUORIN_SOURCE_DIR} -DQUORIN_FETCH=${fetch} -DCMAKE_CXX_COMPILER=${CXX}
      "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
      -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
  run(${CMAKE_COMMAND} --build ${stage}/source-${fetch} --target consumer --parallel 4)
  run(${stage}/source-${fetch}/consumer ${stage}/data)
  math(EXPR first "${next_key} + 5")
  math(EXPR next_key "${next_key} + 10")
  expect("the program of the source tree (FetchContent: ${fetch})" "${out}" "${first}\n${next_key}\n")
endforeach()

file(REMOVE_RECURSE ${stage})
