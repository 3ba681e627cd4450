/*
 * Creates key tables in temporary directories and reads them back through SQL and through TTable,
 * then checks that a refused or failed creation neither alters an existing file nor leaves a new
 * one.
 */
#include "KeyTableFile.h"

#include "SqliteEngine.h"
#include "SqliteShell.h"
#include "Table.h"
#include "TempDir.h"

#include <gtest/gtest.h>

TEST(CreateKeyTable, MakesATableThatTheShellAndATableRead) {
  TempDir Dir;
  CreateKeyTable(Dir.Name(), "we\"ird", "Last \"Key\"", -5);
  const auto File = Dir.File("we\"ird.db");
  // Quotes inside the names are doubled for SQL, which shows that creation quoted them too; typeof
  // shows that -5 was stored as an integer, not as text.
  EXPECT_EQ(Sql(File, "PRAGMA journal_mode; SELECT typeof(\"Last \"\"Key\"\"\"), * FROM \"we\"\"ird\";"),
            "wal\ninteger|-5");
  TTable Table(nullptr);
  Table.SetDatabaseName(Dir.Name());
  Table.SetTableName("we\"ird");
  Table.Open();
  EXPECT_EQ(Table.Fields(0)->FieldName(), "Last \"Key\"");
  EXPECT_EQ(Table.Fields(0)->AsInteger(), -5);
}

TEST(CreateKeyTable, RefusesAnExistingFileAndLeavesItAlone) {
  TempDir Dir;
  const auto File = Dir.File("quorin1.db");
  MakeKeyTable(File, "quorin1", "LastKey INTEGER", {"7"});
  try {
    CreateKeyTable(Dir.Name(), "quorin1", "Other", 0);
    FAIL() << "an existing file was taken";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(E.Message(), "The file " + File.string() + " exists already");
  }
  // The old record, 7, must survive the refusal.
  EXPECT_EQ(Sql(File, "SELECT * FROM quorin1;"), "7");
}

TEST(CreateKeyTable, LeavesNothingWhenItCannotCreate) {
  TempDir Dir;
  EXPECT_THROW(CreateKeyTable((Dir.Path() / "missing").string(), "quorin1", "LastKey", 0), EDatabaseError);
  // From here commits fail, so creation gets past opening and must clean up after itself. The
  // switch is turned off again before anything else runs.
  SqliteFailCommitsForTesting(true);
  EXPECT_THROW(CreateKeyTable(Dir.Name(), "quorin1", "LastKey", 0), EDBEngineError);
  SqliteFailCommitsForTesting(false);
  EXPECT_THROW(CreateKeyTable("alias", "quorin1", "LastKey", 0), EDatabaseError);
  EXPECT_TRUE(std::filesystem::is_empty(Dir.Path()));
}
