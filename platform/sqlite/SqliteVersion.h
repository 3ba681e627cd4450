// Which SQLite a process runs on. Releases 3.7.0 to 3.51.2 can copy a previous round of the
// log into the file when a checkpoint overlaps another connection's start of the log over
// (the WAL-reset race); 3.51.3 fixed it, and 3.50.7 and 3.44.6 carry the fix back.
#pragma once

#include <string>

namespace quorin {

namespace sqlite {

// Whether the release with this number (as sqlite3_libversion_number gives it) has the fix.
bool HasWalResetFix(int VersionNumber);
// The same for the library this process runs on.
bool RunsWithWalResetFix();
// The library this process runs on, as "3.53.4".
std::string RunningVersion();

}  // namespace sqlite

}  // namespace quorin
