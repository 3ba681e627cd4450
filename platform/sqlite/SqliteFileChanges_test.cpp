// What an operator does to a key table file while a process that used it lives on (its
// connection kept open): copy, move, replace, delete, link. The file alone holds every key
// handed out, and each request works on the file that the name designates at that moment.
#include "quorin/Table.h"

#include "SqliteShell.h"
#include "TakeKey.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace quorin {

namespace fs = std::filesystem;

namespace {

std::string LastKeyIn(const fs::path& File) { return Sql(File, "SELECT LastKey FROM quorin1;"); }

std::string Contents(const fs::path& File) {
  std::ostringstream Bytes;
  Bytes << std::ifstream(File, std::ios::binary).rdbuf();
  return Bytes.str();
}

bool LogBeside(const fs::path& File) {
  return fs::exists(File.string() + "-wal") || fs::exists(File.string() + "-shm");
}

// A key table of another page layout than the one a process has open, as a restore may bring.
void MakeRestoredTable(const fs::path& File, int LastKey) {
  Sql(File, "PRAGMA page_size=1024; CREATE TABLE quorin1 (LastKey INTEGER); INSERT INTO quorin1 VALUES (" +
                std::to_string(LastKey) + ");");
}

class SqliteFileChanges : public testing::Test {
protected:
  void SetUp() override {
    fs::create_directory(Dir.File("other"));
    MakeKeyTable(File, "quorin1", "LastKey INTEGER", {"0"});
    for (int I = 1; I <= 5; ++I) ASSERT_EQ(TakeKey(Dir.Name()), I);
  }
  TempDir Dir;
  const fs::path File = Dir.File("quorin1.db");
};

}  // namespace

TEST_F(SqliteFileChanges, ACopyOfTheFileAloneHoldsTheLastKey) {
  fs::copy_file(File, Dir.File("other/quorin1.db"));
  EXPECT_EQ(LastKeyIn(Dir.File("other/quorin1.db")), "5");
}

TEST_F(SqliteFileChanges, AMovedFileGoesOnFromItsLastKeyAndItsOldNameIsRefused) {
  fs::rename(File, Dir.File("other/quorin1.db"));
  EXPECT_EQ(TakeKey(Dir.File("other").string()), 6);
  EXPECT_EQ(TakeKeyError(Dir.Name()), "Table does not exist. File: " + File.string());
  // The connection to the moved file is closed, and what it left beside the old name with it.
  EXPECT_FALSE(LogBeside(File));
  EXPECT_EQ(TakeKey(Dir.File("other").string()), 7);
  EXPECT_EQ(LastKeyIn(Dir.File("other/quorin1.db")), "7");
}

TEST_F(SqliteFileChanges, AFileReplacedUnderItsNameIsTheOneUsedAndTheOldOneIsLeftAlone) {
  const struct {
    const char* Label;
    void (*Replace)(const fs::path& File, const fs::path& Kept);
    bool ShellFirst;  // another client reads the name before this process's next request
  } Cases[] = {
      {"a restored backup moved over it",
       [](const fs::path& File, const fs::path& Kept) {
         fs::create_hard_link(File, Kept);  // keeps the old file to look at, under another name
         MakeRestoredTable(File.string() + ".restored", 100);
         fs::rename(File.string() + ".restored", File);
       },
       true},
      {"a backup of the same layout copied over it",
       [](const fs::path& File, const fs::path& Kept) {
         fs::copy_file(File, Kept);
         const fs::path Backup = File.string() + ".backup";
         fs::copy_file(File, Backup);
         Sql(Backup, "UPDATE quorin1 SET LastKey = 100;");
         fs::copy_file(Backup, File, fs::copy_options::overwrite_existing);
       },
       false},
      {"deleted and made again",
       [](const fs::path& File, const fs::path& Kept) {
         fs::rename(File, Kept);
         MakeRestoredTable(File, 100);
       },
       true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Label);
    const fs::path Kept = Dir.File("other/old.db");
    fs::remove(Kept);
    C.Replace(File, Kept);
    const std::string OldBytes = Contents(Kept);
    // Another client sees the new file alone, not the log this process left beside the name;
    // this process does not take its own pages in memory for the file's.
    if (C.ShellFirst) {
      EXPECT_EQ(LastKeyIn(File), "100");
    }
    EXPECT_EQ(TakeKey(Dir.Name()), 101);
    EXPECT_EQ(TakeKey(Dir.Name()), 102);
    EXPECT_EQ(LastKeyIn(File), "102");
    EXPECT_EQ(Sql(File, "PRAGMA integrity_check;"), "ok");
    EXPECT_TRUE(Contents(Kept) == OldBytes) << "the file that lost the name was written";
    MakeKeyTable(Dir.File("next.db"), "quorin1", "LastKey INTEGER", {"5"});
    fs::rename(Dir.File("next.db"), File);
    EXPECT_EQ(TakeKey(Dir.Name()), 6);
  }
}

// A small file is compared by its bytes, a large one by its stamp: both find the copy.
TEST_F(SqliteFileChanges, ABackupCopiedOverAFileOfAnySizeIsTheOneUsed) {
  for (const int Padding : {0, 200000}) {
    SCOPED_TRACE(Padding);
    if (Padding) Sql(File, "CREATE TABLE padding (Bytes BLOB); INSERT INTO padding VALUES (zeroblob(" +
                               std::to_string(Padding) + "));");
    const int Next = std::stoi(LastKeyIn(File)) + 1;
    ASSERT_EQ(TakeKey(Dir.Name()), Next);
    const fs::path Backup = Dir.File("other/backup.db");
    fs::remove(Backup);
    fs::copy_file(File, Backup);
    Sql(Backup, "UPDATE quorin1 SET LastKey = LastKey + 1000;");
    ASSERT_EQ(fs::file_size(Backup), fs::file_size(File));
    fs::copy_file(Backup, File, fs::copy_options::overwrite_existing);
    EXPECT_EQ(TakeKey(Dir.Name()), Next + 1001);
    EXPECT_EQ(LastKeyIn(File), std::to_string(Next + 1001));
  }
}

TEST_F(SqliteFileChanges, AFileWithASecondHardLinkIsRefusedUnderEitherName) {
  fs::create_hard_link(File, Dir.File("other/quorin1.db"));
  for (const fs::path& Name : {File, Dir.File("other/quorin1.db")})
    EXPECT_EQ(TakeKeyError(Name.parent_path().string()),
              "The file " + Name.string() +
                  " has 2 names (hard links): a key table must have one, or workstations using different names "
                  "would hand out the same keys. Remove the other links (a symbolic link works)");
  fs::remove(Dir.File("other/quorin1.db"));
  EXPECT_EQ(TakeKey(Dir.Name()), 6);
  fs::create_directory_symlink(Dir.Path(), Dir.File("linked"));
  EXPECT_EQ(TakeKey(Dir.File("linked").string()), 7);
  EXPECT_EQ(TakeKey(Dir.Name()), 8);
}

// A process whose file was moved while it was idle, and that ends without another request,
// leaves nothing beside the old name.
TEST(SqliteFileMovedUnderAnIdleProcess, NothingIsLeftBesideTheOldNameAtItsExit) {
  TempDir Dir;
  const fs::path File = Dir.File("quorin1.db");
  MakeKeyTable(File, "quorin1", "LastKey INTEGER", {"0"});
  const pid_t Child = fork();
  if (Child == 0) {
    TakeKey(Dir.Name());
    fs::rename(File, Dir.File("moved.db"));
    std::exit(LogBeside(File) ? 0 : 1);  // the log is there while the process lives
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  EXPECT_FALSE(LogBeside(File));
  EXPECT_EQ(LastKeyIn(Dir.File("moved.db")), "1");
}

// A trigger that changes the key written: the same key would be handed out again.
TEST(SqliteStoredValues, AKeyTheFileDoesNotKeepAsWrittenIsAnErrorAndWritesNothing) {
  TempDir Dir;
  const fs::path File = Dir.File("quorin1.db");
  Sql(File, "CREATE TABLE quorin1 (LastKey INTEGER); INSERT INTO quorin1 VALUES (21);"
            "CREATE TRIGGER Rounding AFTER UPDATE ON quorin1 BEGIN "
            "UPDATE quorin1 SET LastKey = NEW.LastKey - NEW.LastKey % 10; END;");
  EXPECT_EQ(TakeKeyError(Dir.Name()), "The field 'LastKey' of " + File.string() +
                                          " stored 20 when 22 was written: its type does not hold every key exactly");
  EXPECT_EQ(LastKeyIn(File), "21");
  TTable Shared(nullptr);
  Shared.SetDatabaseName(Dir.Name());
  Shared.SetTableName("quorin1");
  Shared.Open();
  Shared.Edit();
  Shared.Fields(0)->SetAsInteger(33);
  EXPECT_THROW(Shared.Post(), EDatabaseError);
  Shared.Close();
  EXPECT_EQ(LastKeyIn(File), "21");
}

}  // namespace quorin
