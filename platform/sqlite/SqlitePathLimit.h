// What SQLite's file layer takes of a path. It keeps the full path of a database, symbolic
// links resolved, and of each file beside it (the longest being "-journal") in a buffer of
// mxPathname bytes (512 on unix): a longer path fails at the open with no more than
// "unable to open database file". A file beside the table is a name of its own, so the table's
// name with that suffix must also fit the system's limit of a name.
#pragma once

#include <filesystem>

namespace quorin {

namespace sqlite {

// The longest suffix of a file that SQLite or the engine keeps beside a table.
inline constexpr const char* LongestSideSuffix = "-journal";

// Raises EDatabaseError naming the limit and the file when File, or a file beside it, is
// past one of these limits.
void CheckSqlitePath(const std::filesystem::path& File);

}  // namespace sqlite

}  // namespace quorin
