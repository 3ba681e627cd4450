/*
 * Creates key tables as SQLite files in temporary directories and reads them back through the
 * shell helper, and once through a TTable, so that the result does not rest on the creating code
 * alone. Refusals are checked by the error raised and by a file or directory that must be as it
 * was before the call. Each test has its own TempDir, so none meets another's files.
 */
#include "KeyTableFile.h"

#include "FaultyEngine.h"
#include "SqliteShell.h"
#include "quorin/Table.h"
#include "TempDir.h"

#include <gtest/gtest.h>

namespace quorin {

TEST(CreateKeyTable, MakesATableThatTheShellAndATableRead) {
  TempDir Dir;
  CreateKeyTable(Dir.Name(), "we\"ird", "Last \"Key\"", -5);
  const auto File = Dir.File("we\"ird.db");
  // typeof shows that the value was stored as an integer and not as text; a doubled quote is SQL's
  // way of writing one quote inside a quoted name.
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
  EXPECT_EQ(Sql(File, "SELECT * FROM quorin1;"), "7");
}

TEST(CreateKeyTable, LeavesNothingWhenItCannotCreate) {
  TempDir Dir;
  EXPECT_THROW(CreateKeyTable((Dir.Path() / "missing").string(), "quorin1", "LastKey", 0), EDatabaseError);
  {
    TFaultyEngine Faults(TTableLocation::TEngine::Sqlite);
    Faults.Fail(TFaultAt::Create, DiskFull);
    EXPECT_THROW(CreateKeyTable(Dir.Name(), "quorin1", "LastKey", 0), EDBEngineError);
  }
  EXPECT_THROW(CreateKeyTable("alias", "quorin1", "LastKey", 0), EDatabaseError);
  // One look at the end covers all three failed calls above.
  EXPECT_TRUE(std::filesystem::is_empty(Dir.Path()));
}

// A cut name could create the table beside the one meant, or in a parent directory.
TEST(CreateKeyTable, RefusesANameLongerThanATableKeepsAndMakesNothing) {
  TempDir Dir;
  // The slash and 77 - size letters bring Parent to 78 characters, so a cut after 79 would leave
  // Parent and its slash: an existing directory, where quorin1 could be made.
  const std::string Parent = Dir.Name() + "/" + std::string(77 - Dir.Name().size(), 'p');
  std::filesystem::create_directory(Parent);
  const std::string Table79 = "keys." + std::string(74, 'k');
  const struct {
    std::string DatabaseName, TableName, Message;
  } Refused[] = {
      {Parent + "/tenant1", "quorin1",
       "The database name '" + Parent + "/\u2026' is too long: at most 79 characters are kept"},
      {Dir.Name(), Table79 + "k", "The table name '" + Table79 + "\u2026' is too long: at most 79 characters are kept"},
  };
  for (const auto& C : Refused) {
    try {
      CreateKeyTable(C.DatabaseName, C.TableName, "LastKey", 0);
      ADD_FAILURE() << "created through " << C.DatabaseName << " and " << C.TableName;
    } catch (const EDatabaseError& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(Parent));
  CreateKeyTable(Dir.Name(), Table79, "LastKey", 3);  // 79 characters are kept whole
  EXPECT_EQ(Sql(Dir.File(Table79), "SELECT * FROM keys;"), "3");
}

}  // namespace quorin
