# The test shared_consumer (cmake -P): a program linked with libquorin.so and with the system's
# SQLite takes keys through the component while its own SQLite calls reach the system's; the
# library is libquorin.so.1 and shows the public classes and functions only.
#   -DLIBRARY= -DCONSUMER= -DCLIENT= -DDIR= -DSYSTEM_SQLITE_VERSION=
include(${CMAKE_CURRENT_LIST_DIR}/TestRun.cmake)

file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
run(${CLIENT} create --database ${DIR} --start 41)
run(${CONSUMER} ${DIR})
if(NOT out STREQUAL "${SYSTEM_SQLITE_VERSION}\n42\n")
  message(FATAL_ERROR "the consumer of the shared library: got '${out}', wanted '${SYSTEM_SQLITE_VERSION}\\n42\\n'")
endif()

run(readelf -d ${LIBRARY})
if(NOT out MATCHES "Library soname: \\[libquorin\\.so\\.1\\]")
  message(FATAL_ERROR "${LIBRARY} has no soname libquorin.so.1:\n${out}")
endif()

# Every symbol it defines for others: a public class's or function's, or what it instantiates
# of the standard library's templates and Qt's inline classes (vague linkage, visible as their
# own headers declare them). The mangled name tells the standard library's: St, or
# __gnu_cxx, after any typeinfo, vtable, guard or local prefix; and the typeinfo of a function
# type (that std::function keeps) is no one's.
run(nm -D --defined-only --format=posix ${LIBRARY})
string(REGEX MATCHALL "(^|\n)[^ \n]+" names "${out}")
set(own "")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  if(NOT name MATCHES "^_Z(T[IVST]|GV)?Z?N?[KVRO]*(St|9__gnu_cxx)|^_ZT[IS]F")
    list(APPEND own ${name})
  endif()
endforeach()
run(c++filt ${own})
string(REGEX REPLACE "\n$" "" out "${out}")
string(REPLACE ";" "," out "${out}")
string(REPLACE "\n" ";" symbols "${out}")
set(public "quorin::(T[A-Z][A-Za-z]*|E[A-Z][A-Za-z]*|Exception)(::|$)|Q[A-Z][A-Za-z]*(::|$)|quorin::(IsTableBusy|TableBusyError|QuorinFigures|KeyLimit)\\(")
set(found_quorin FALSE)
foreach(symbol IN LISTS symbols)
  string(REGEX REPLACE "^(typeinfo name for|typeinfo for|vtable for|VTT for|guard variable for) " "" name "${symbol}")
  if(name MATCHES "^quorin::TQuorin::GetNewKey\\(")
    set(found_quorin TRUE)
  endif()
  if(NOT name MATCHES "^(${public})" OR name MATCHES "^quorin::(TTableLocation|TTableEngine|TRegisteredEngine|TEngineLibrary|TableSession|TColumn|TTimer|TFieldType)")
    message(FATAL_ERROR "${LIBRARY} shows a symbol outside the public headers: ${symbol}")
  endif()
endforeach()
if(NOT found_quorin)
  message(FATAL_ERROR "${LIBRARY} does not show TQuorin::GetNewKey")
endif()
file(REMOVE_RECURSE ${DIR})
