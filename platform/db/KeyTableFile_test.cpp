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
  EXPECT_TRUE(std::filesystem::is_empty(Dir.Path()));
}

// A cut name could create the table beside the one meant, or in a parent directory: names
// are whole, up to the system's limits.
TEST(CreateKeyTable, CreatesUnderLongNamesAndRefusesOnePastTheSystemsLimit) {
  TempDir Dir;
  const std::string Deep = Dir.Name() + "/" + std::string(99, 'd') + "/" + std::string(100, 'e');
  std::filesystem::create_directories(Deep);
  const std::string Table120 = "keys." + std::string(115, 'k');
  CreateKeyTable(Deep, Table120, "LastKey", 3);
  EXPECT_EQ(Sql(Deep + "/" + Table120, "SELECT * FROM keys;"), "3");

  const std::string Name256 = std::string(256, 'n');
  try {
    CreateKeyTable(Deep, Name256, "LastKey", 0);
    ADD_FAILURE() << "created under a name of 256 bytes";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(E.Message().rfind("The name '" + Name256 + ".db' in the path of the table is too long: 259 bytes, "
                                "the system takes at most 255 in a name.", 0), 0u) << E.Message();
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Deep), {}), 1);
}

}  // namespace quorin
