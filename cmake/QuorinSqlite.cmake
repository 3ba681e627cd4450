# The SQLite that the engine runs on, as the target named by QUORIN_SQLITE_TARGET: the
# system's library, or a private static copy (quorin_sqlite3) when the system's lacks the fix
# of the WAL-reset race or QUORIN_SQLITE=bundled asks for it. The copy is prepared once per
# build directory at configure time (unpacked, configured for its config header, its
# amalgamation made) and compiled once per build as an ordinary target. Its every name is
# prefixed with quorin_ and hidden, so that a program's own SQLite, static or shared, is
# neither replaced nor interposed.
#
# Sets QUORIN_SQLITE_TARGET, QUORIN_SQLITE_BUNDLED and QUORIN_SQLITE_VERSION ("3.53.4").
set(QUORIN_SQLITE auto CACHE STRING "The SQLite to link: auto (the system's when it has the WAL-reset fix), system or bundled")
set_property(CACHE QUORIN_SQLITE PROPERTY STRINGS auto system bundled)
set(QUORIN_SQLITE_SOURCE "" CACHE STRING
    "The private copy's source: a Debian .dsc, a SQLite source tree or amalgamation with its configure, or a tarball of one (default: the newest Debian source package in .cache/sqlite-source)")
if(NOT QUORIN_SQLITE MATCHES "^(auto|system|bundled)$")
  message(FATAL_ERROR "QUORIN_SQLITE is '${QUORIN_SQLITE}': auto, system or bundled")
endif()

# The rule of sqlite::HasWalResetFix (platform/sqlite/SqliteVersion.cpp), on "3.x.y".
function(quorin_sqlite_has_fix version out)
  string(REGEX MATCH "^3\\.([0-9]+)\\.([0-9]+)" matched "${version}")
  set(fixed FALSE)
  if(matched)
    set(minor ${CMAKE_MATCH_1})
    set(patch ${CMAKE_MATCH_2})
    if(minor GREATER_EQUAL 52 OR (minor EQUAL 51 AND patch GREATER_EQUAL 3)
       OR (minor EQUAL 50 AND patch GREATER_EQUAL 7) OR (minor EQUAL 44 AND patch GREATER_EQUAL 6))
      set(fixed TRUE)
    endif()
  endif()
  set(${out} ${fixed} PARENT_SCOPE)
endfunction()

# Looked for in every case: a test links it beside the private copy.
if(QUORIN_SQLITE STREQUAL "system")
  find_package(SQLite3 REQUIRED)
else()
  find_package(SQLite3 QUIET)
endif()
set(QUORIN_SQLITE_BUNDLED OFF)
if(QUORIN_SQLITE STREQUAL "bundled")
  set(QUORIN_SQLITE_BUNDLED ON)
else()
  set(system_fixed FALSE)
  if(SQLite3_FOUND)
    quorin_sqlite_has_fix("${SQLite3_VERSION}" system_fixed)
  endif()
  if(QUORIN_SQLITE STREQUAL "system" AND NOT system_fixed)
    message(WARNING "The system's SQLite ${SQLite3_VERSION} lacks the fix of the WAL-reset race: "
                    "the engine keeps its own protection (QUORIN_SQLITE=system)")
  elseif(QUORIN_SQLITE STREQUAL "auto" AND NOT system_fixed)
    set(QUORIN_SQLITE_BUNDLED ON)
  endif()
endif()

if(NOT QUORIN_SQLITE_BUNDLED)
  set(QUORIN_SQLITE_TARGET SQLite::SQLite3)
  set(QUORIN_SQLITE_VERSION ${SQLite3_VERSION})
  message(STATUS "SQLite: the system's ${QUORIN_SQLITE_VERSION}")
  return()
endif()

# Where the copy comes from.
set(source "${QUORIN_SQLITE_SOURCE}")
if(source STREQUAL "")
  file(GLOB packages ${PROJECT_SOURCE_DIR}/.cache/sqlite-source/sqlite3_*.dsc)
  if(NOT packages)
    message(FATAL_ERROR "No SQLite source for the private copy: run script/bootstrap, which fetches "
                        "Debian's sqlite3 source package into .cache/sqlite-source, or name one with "
                        "-DQUORIN_SQLITE_SOURCE=, or use a system SQLite that has the fix")
  endif()
  list(SORT packages COMPARE NATURAL)
  list(POP_BACK packages source)
endif()
get_filename_component(source "${source}" ABSOLUTE)
if(NOT EXISTS "${source}")
  message(FATAL_ERROR "QUORIN_SQLITE_SOURCE: no such file or directory: ${source}")
endif()

set(work ${PROJECT_BINARY_DIR}/sqlite)
enable_language(C)
file(TIMESTAMP "${source}" source_time "%s" UTC)
set(identity "${source} ${source_time} ${CMAKE_C_COMPILER}")
set(stamp ${work}/prepared.stamp)
set(prepared "")
if(EXISTS ${stamp})
  file(READ ${stamp} prepared)
endif()

function(quorin_sqlite_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The private SQLite: ${what} failed (${status}):\n${out}")
  endif()
endfunction()

if(NOT prepared STREQUAL identity OR NOT EXISTS ${work}/amalgamation/sqlite3.c)
  message(STATUS "SQLite: preparing the private copy from ${source}")
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work}/build)
  if(source MATCHES "\\.dsc$")
    # Debian's patches applied, the tarballs checked against the .dsc that apt verified.
    quorin_sqlite_step("unpacking" dpkg-source -x ${source} ${work}/src WORKING_DIRECTORY ${work})
    set(tree ${work}/src)
  elseif(IS_DIRECTORY "${source}")
    set(tree ${source})
  else()
    file(ARCHIVE_EXTRACT INPUT ${source} DESTINATION ${work}/unpacked)
    file(GLOB tree LIST_DIRECTORIES true ${work}/unpacked/*)
    list(LENGTH tree entries)
    if(NOT entries EQUAL 1 OR NOT IS_DIRECTORY "${tree}")
      message(FATAL_ERROR "QUORIN_SQLITE_SOURCE: ${source} does not hold one source directory")
    endif()
  endif()
  if(NOT EXISTS ${tree}/configure)
    message(FATAL_ERROR "QUORIN_SQLITE_SOURCE: ${tree} has no configure: a SQLite source tree or "
                        "amalgamation with its configure is needed for the header of the system's features")
  endif()
  # Its configure finds what the system has (fdatasync, pread, usleep, ...) for sqlite_cfg.h;
  # the library itself is compiled below with this project's flags.
  quorin_sqlite_step("configure" ${CMAKE_COMMAND} -E env CC=${CMAKE_C_COMPILER}
                     ${tree}/configure --disable-tcl --disable-shared --disable-load-extension
                     WORKING_DIRECTORY ${work}/build)
  if(EXISTS ${tree}/sqlite3.c)
    file(COPY ${tree}/sqlite3.c ${tree}/sqlite3.h DESTINATION ${work}/build)
  else()
    quorin_sqlite_step("making the amalgamation" make sqlite3.c WORKING_DIRECTORY ${work}/build)
  endif()
  # What the build needs is kept, the rest (tree, tarballs, configure's files) removed.
  foreach(made IN ITEMS sqlite3.c sqlite3.h sqlite_cfg.h)
    if(NOT EXISTS ${work}/build/${made})
      message(FATAL_ERROR "The private SQLite: ${made} was not made in ${work}/build")
    endif()
    file(COPY ${work}/build/${made} DESTINATION ${work}/amalgamation)
  endforeach()
  file(GLOB leftovers LIST_DIRECTORIES true ${work}/*)
  list(REMOVE_ITEM leftovers ${work}/amalgamation)
  file(REMOVE_RECURSE ${leftovers})
  file(WRITE ${stamp} "${identity}")
endif()

file(STRINGS ${work}/amalgamation/sqlite3.h version_line REGEX "^#define SQLITE_VERSION +\"")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" QUORIN_SQLITE_VERSION "${version_line}")
quorin_sqlite_has_fix("${QUORIN_SQLITE_VERSION}" bundled_fixed)
if(NOT bundled_fixed)
  message(FATAL_ERROR "The SQLite source ${source} is ${QUORIN_SQLITE_VERSION}, without the fix of the WAL-reset race")
endif()
file(STRINGS ${work}/amalgamation/sqlite_cfg.h fdatasync REGEX "^#define HAVE_FDATASYNC 1")
if(NOT fdatasync)
  message(WARNING "The private SQLite's configure found no fdatasync: every sync is an fsync")
endif()

# Every name that its header gives the library, prefixed, both where it is defined and where
# this project calls it: the header that the engine includes is the copy's, behind the names.
file(STRINGS ${work}/amalgamation/sqlite3.h declarations REGEX "^SQLITE_API")
set(names "/* The private SQLite's names (cmake/QuorinSqlite.cmake). */\n")
foreach(line IN LISTS declarations)
  if(line MATCHES "(sqlite3[a-z0-9]*_[A-Za-z0-9_]+)[ \t]*[[(;]")
    string(APPEND names "#define ${CMAKE_MATCH_1} quorin_${CMAKE_MATCH_1}\n")
  endif()
endforeach()
file(READ ${work}/amalgamation/sqlite3.h header)
file(WRITE ${work}/generated/quorin_sqlite3_names.h "${names}")
file(WRITE ${work}/generated/sqlite3.h "#include \"quorin_sqlite3_names.h\"\n${header}")
foreach(generated IN ITEMS quorin_sqlite3_names.h sqlite3.h)  # rewritten only when changed
  configure_file(${work}/generated/${generated} ${work}/include/${generated} COPYONLY)
endforeach()

add_library(quorin_sqlite3 STATIC ${work}/amalgamation/sqlite3.c)
target_include_directories(quorin_sqlite3 BEFORE
  PUBLIC $<BUILD_INTERFACE:${work}/include>
  PRIVATE ${work}/amalgamation)
target_compile_definitions(quorin_sqlite3 PRIVATE
  _HAVE_SQLITE_CONFIG_H
  SQLITE_THREADSAFE=1
  SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_DEFAULT_FOREIGN_KEYS=0
  "SQLITE_API=__attribute__((visibility(\"hidden\")))")
target_compile_options(quorin_sqlite3 PRIVATE -include ${work}/include/quorin_sqlite3_names.h)
set_target_properties(quorin_sqlite3 PROPERTIES C_VISIBILITY_PRESET hidden)
find_package(Threads REQUIRED)
target_link_libraries(quorin_sqlite3 INTERFACE Threads::Threads m)
set(QUORIN_SQLITE_TARGET quorin_sqlite3)
message(STATUS "SQLite: a private copy of ${QUORIN_SQLITE_VERSION}")
