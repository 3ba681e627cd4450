/*
 * Checks how TableLocation turns a database name and a table name into either a SQLite file or a
 * PostgreSQL connection and table. An empty name or a path is resolved without aliases; a bare
 * word is looked up in the file that QUORIN_ALIASES names, which AliasFileFixture writes before
 * the lookup. The environment and the working directory belong to the whole process, so both are
 * changed only through objects whose lifetime ends with the test.
 */
#include "DatabaseLocation.h"

#include "quorin/Exceptions.h"
#include "ScopedEnvironment.h"
#include "TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quorin {

namespace {

// An alias file of its own, named by QUORIN_ALIASES for the test's length.
struct AliasFileFixture {
  // The order of the members matters: File is built from Dir and Setting from File, and
  // destruction runs in reverse, so the directory outlives the setting that points into it.
  TempDir Dir;
  std::filesystem::path File = Dir.File("aliases.conf");
  ScopedEnvironment Setting{"QUORIN_ALIASES", File.string()};
  // The temporary stream is closed at the end of the statement, so the text is on disk before a
  // test looks an alias up.
  explicit AliasFileFixture(const std::string& Text) { std::ofstream(File) << Text; }
};

}  // namespace

TEST(TableLocation, ResolvesDirectoryAndFileName) {
  const std::filesystem::path Here = std::filesystem::current_path();
  const struct {
    const char* DatabaseName;
    const char* TableName;
    std::filesystem::path File;
  } Cases[] = {
      {"", "quorin1", Here / "quorin1.db"},
      {"", "quorin1.db", Here / "quorin1.db"},
      {"", "keys.tbl", Here / "keys.tbl"},
      {"/srv/keys", "quorin1", "/srv/keys/quorin1.db"},
      {"/srv/keys/", "k.DB", "/srv/keys/k.DB"},
      {"./data", "k", Here / "data/k.db"},
      {"data/", "k", Here / "data/k.db"},
      {"c:keys", "k", Here / "c:keys/k.db"},  // a colon makes it a path
      {"..\\keys", "k", Here / "..\\keys/k.db"},  // and so does a backslash
  };
  for (const auto& C : Cases) {
    const TTableLocation L = TableLocation(C.DatabaseName, C.TableName);
    EXPECT_EQ(L.Engine, TTableLocation::TEngine::Sqlite);
    EXPECT_EQ(L.File, C.File) << "'" << C.DatabaseName << "' + '" << C.TableName << "'";
    // Stricter than comparing paths, which goes element by element: "/srv/keys//k.DB" would equal
    // "/srv/keys/k.DB" above but differs here as text.
    EXPECT_EQ(L.Describe(), C.File.string());
  }
}

TEST(TableLocation, RefusesAnUnknownAliasNamingItTheFileAndTheWayToWriteAPath) {
  AliasFileFixture Aliases("other = dir:/srv/other\n");
  for (const char* Alias : {"KEYS", "data", "my keys"}) {
    try {
      TableLocation(Alias, "quorin1");
      ADD_FAILURE() << Alias << " was taken";
    } catch (const EDatabaseError& E) {
      EXPECT_EQ(E.Message(), std::string("Unknown database alias '") + Alias + "': it is not in " +
                                 Aliases.File.string() + "; write a directory as a path (for instance \"./" +
                                 Alias + "\")");
    }
  }
}

TEST(TableLocation, AliasNamesADirectoryOrAPostgresTable) {
  AliasFileFixture Aliases("keys = dir:/srv/keys\nshared = postgresql:host=/run/pg dbname=keys\n");
  const TTableLocation Dir = TableLocation("KEYS", "quorin1");
  EXPECT_EQ(Dir.Engine, TTableLocation::TEngine::Sqlite);
  EXPECT_EQ(Dir.File, "/srv/keys/quorin1.db");

  const struct {
    const char* TableName;
    const char* Table;
  } Tables[] = {{"quorin1.db", "quorin1"}, {"Keys.DB", "Keys"}, {"keys.tbl", "keys.tbl"}, {"a\"b", "a\"b"}, {".db", ".db"}};
  for (const auto& T : Tables) {
    const TTableLocation Pg = TableLocation("shared", T.TableName);
    EXPECT_EQ(Pg.Engine, TTableLocation::TEngine::Postgres);
    EXPECT_EQ(Pg.Connection, "host=/run/pg dbname=keys");
    EXPECT_EQ(Pg.Table, T.Table) << T.TableName;
  }
  EXPECT_EQ(TableLocation("shared", "quorin1").Describe(), "table \"quorin1\" of shared (host=/run/pg dbname=keys)");
}

TEST(TableLocation, AMalformedAliasFileMattersOnlyForAliases) {
  AliasFileFixture Aliases("keys dir:/srv/keys\n");
  EXPECT_THROW(TableLocation("keys", "quorin1"), EDatabaseError);
  // A path needs no alias, so the file is not read.
  EXPECT_EQ(TableLocation("/srv", "k").File, "/srv/k.db");
}

// A relative path in a working directory that was removed used to escape as a
// std::filesystem::filesystem_error.
TEST(TableLocation, ARelativePathInARemovedWorkingDirectoryIsADatabaseError) {
  // Declared before the directory is entered, so that Here is still valid and the destructor
  // returns there even when ASSERT_EQ leaves the test early.
  struct BackHome {
    const std::filesystem::path Here = std::filesystem::current_path();
    ~BackHome() { std::filesystem::current_path(Here); }
  } Restore;
  {
    // The inner scope ends the TempDir while the process still stands in it, which is the state
    // under test.
    TempDir Dir;
    ASSERT_EQ(chdir(Dir.Path().c_str()), 0);
  }
  const struct {
    const char* DatabaseName;
    const char* Says;
  } Relative[] = {
      {"", "Cannot resolve quorin1.db against the working directory: "},
      {"./data", "Cannot resolve ./data/quorin1.db against the working directory: "},
  };
  for (const auto& C : Relative) {
    try {
      TableLocation(C.DatabaseName, "quorin1");
      ADD_FAILURE() << "'" << C.DatabaseName << "' was resolved";
    } catch (const EDatabaseError& E) {
      // rfind from position 0 tests for a prefix only, leaving the reason after the colon free.
      // The path is quoted unresolved, "./data" included.
      EXPECT_EQ(E.Message().rfind(C.Says, 0), 0u) << E.Message();
    }
  }
  // An absolute path needs no working directory.
  EXPECT_EQ(TableLocation("/srv/keys", "quorin1").File, "/srv/keys/quorin1.db");
}

}  // namespace quorin
