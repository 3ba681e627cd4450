/*
 * Splits a version number into release line and patch, then judges the patch by its line.
 */
#include "SqliteVersion.h"

#include <sqlite3.h>

namespace quorin {

namespace sqlite {

bool HasWalResetFix(int VersionNumber) {
  const int Major = VersionNumber / 1000;  // 3051 for 3.51.x
  const int Patch = VersionNumber % 1000;
  if (Major >= 3052) return true;
  if (Major == 3051) return Patch >= 3;
  if (Major == 3050) return Patch >= 7;
  if (Major == 3044) return Patch >= 6;
  // Lines between the backports end here: 3045000 is newer than 3044006 yet gives false.
  return false;
}

bool RunsWithWalResetFix() { return HasWalResetFix(sqlite3_libversion_number()); }

std::string RunningVersion() { return sqlite3_libversion(); }

}  // namespace sqlite

}  // namespace quorin
