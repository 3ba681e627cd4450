// The SQLite engine's own failure paths, on real failures of SQLite rather than faults
// injected at the seam.
#include "SqliteEngine.h"

#include "TempDir.h"

#include <gtest/gtest.h>

namespace quorin {

// A creation that SQLite refuses after the file was claimed and switched to its log (a
// column named twice) leaves neither the file nor its log and index behind.
TEST(SqliteEngine, ACreationThatFailsHalfwayLeavesNothing) {
  TempDir Dir;
  TTableLocation Where;
  Where.File = Dir.File("quorin1.db");
  EXPECT_THROW(CreateTable(Where, {{"LastKey", "INTEGER"}, {"LastKey", "INTEGER"}}, {int64_t(0), int64_t(0)}),
               EDBEngineError);
  EXPECT_TRUE(std::filesystem::is_empty(Dir.Path()));
}

}  // namespace quorin
