# The test sqlite_syncs (cmake -P): the client's commits sync with fdatasync, never fsync, as
# the SQLite it runs on was built to (a private copy without its configure's header would use
# fsync for every sync).
#   -DSTRACE= -DCLIENT= -DDIR=
include(${CMAKE_CURRENT_LIST_DIR}/TestRun.cmake)

file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
run(${CLIENT} create --database ${DIR})
# LeakSanitizer cannot run under ptrace; the traced run leaves leaks to the other tests.
set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:detect_leaks=0")
run(${STRACE} -f -qq -e trace=fsync,fdatasync -o ${DIR}/syncs.txt ${CLIENT} next --database ${DIR} --count 3)
file(STRINGS ${DIR}/syncs.txt fsyncs REGEX "[ ]fsync\\(")
file(STRINGS ${DIR}/syncs.txt fdatasyncs REGEX "[ ]fdatasync\\(")
list(LENGTH fdatasyncs count)
if(fsyncs OR count EQUAL 0)
  file(READ ${DIR}/syncs.txt trace)
  message(FATAL_ERROR "three keys synced with fsync, or with no fdatasync:\n${trace}")
endif()
file(REMOVE_RECURSE ${DIR})
