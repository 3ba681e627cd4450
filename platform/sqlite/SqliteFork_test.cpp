// Processes made with fork (without exec) that go on using a key table file their parent had
// open: SQLite's own bookkeeping of open files and locks is copied into the child.
#include "quorin/Table.h"

#include "SqliteShell.h"
#include "TakeKey.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace quorin {

namespace {

TTable* ExclusiveTable(TTable& Table, const TempDir& Dir) {
  Table.SetDatabaseName(Dir.Name());
  Table.SetTableName("quorin1");
  Table.SetExclusive(true);
  return &Table;
}

// Takes Count keys, waiting while the table is busy, and writes each as a line to Fd.
void TakeKeys(const TempDir& Dir, int Count, int Fd) {
  for (int I = 0; I < Count;) {
    try {
      const std::string Line = std::to_string(TakeKey(Dir.Name())) + "\n";
      if (write(Fd, Line.data(), Line.size()) != static_cast<ssize_t>(Line.size())) _exit(3);
      ++I;
    } catch (const EDBEngineError&) {
      usleep(200);
    }
  }
}

}  // namespace

// The parent has used the table (its connection is kept) and then forks a child that goes on
// requesting keys; the parent ends at once, and the sqlite3 shell takes keys
// too, opening and closing the file each time. A child that shared its parent's view of the
// file would skip the locks that keep the shell from removing the write-ahead log under it.
TEST(SqliteAfterFork, AChildOfAProcessThatUsedTheTableTakesNoKeyTwice) {
  TempDir Dir;
  const std::filesystem::path File = Dir.File("quorin1.db");
  MakeKeyTable(File, "quorin1", "LastKey INTEGER", {"0"});
  int Keys[2];
  ASSERT_EQ(pipe(Keys), 0);
  const pid_t Parent = fork();
  ASSERT_GE(Parent, 0);
  if (Parent == 0) {
    close(Keys[0]);
    try {
      TakeKeys(Dir, 1, Keys[1]);  // waits while the shell has the table
      if (fork() == 0) TakeKeys(Dir, 400, Keys[1]);
    } catch (...) {
      _exit(2);
    }
    _exit(0);
  }
  close(Keys[1]);

  std::multiset<int64_t> Taken;
  for (int I = 0; I < 100; ++I)
    Taken.insert(std::stoll(Sql(File, ".timeout 10000\nUPDATE quorin1 SET LastKey = LastKey + 1 RETURNING LastKey;")));
  int Status = 0;
  waitpid(Parent, &Status, 0);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  std::string Lines;
  char Buffer[4096];
  for (ssize_t N; (N = read(Keys[0], Buffer, sizeof Buffer)) > 0;) Lines.append(Buffer, static_cast<size_t>(N));
  close(Keys[0]);
  std::istringstream In(Lines);
  for (int64_t Key; In >> Key;) Taken.insert(Key);

  ASSERT_EQ(Taken.size(), 501u) << "the children did not take every key";
  EXPECT_EQ(std::set<int64_t>(Taken.begin(), Taken.end()).size(), Taken.size()) << "keys taken twice";
  EXPECT_EQ(Sql(File, "SELECT LastKey FROM quorin1;"), "501");
  EXPECT_EQ(Sql(File, "PRAGMA integrity_check;"), "ok");
}

// The exit status of a child that runs Action: 0 when it raised the error that sends the
// caller to a freshly started process, 1 for another error, 2 when it raised none. The
// child ends through exit, so that the connections it inherited are destroyed too (and a
// leak checker sees what they leave).
int InChild(const std::function<void()>& Action) {
  const pid_t Child = fork();
  if (Child == 0) {
    int Verdict = 2;
    try {
      Action();
    } catch (const EDatabaseError& E) {
      Verdict = E.Message().find("freshly started process") != std::string::npos ? 0 : 1;
    } catch (...) {
      Verdict = 1;
    }
    std::exit(Verdict);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 3;
}

// A table still open at the fork cannot be shared safely with the child, under any name of
// its file: the child is told so instead of getting a lock that is not one.
TEST(SqliteAfterFork, AChildCannotOpenAFileItsParentHadOpenAtTheForkUnderAnyName) {
  TempDir Dir;
  MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"0"});
  std::filesystem::create_directory_symlink(Dir.Path(), Dir.File("linked"));
  std::filesystem::create_directory(Dir.File("other"));
  TTable Held(nullptr);
  Held.SetDatabaseName(Dir.Name());
  Held.SetTableName("quorin1");
  Held.Open();  // shared: the parent holds no lock, only the file
  for (const std::string& Place : {Dir.Name(), Dir.File("linked").string(), Dir.File("other/..").string()}) {
    EXPECT_EQ(InChild([&] {
                TTable Table(nullptr);
                Table.SetDatabaseName(Place);
                Table.SetTableName("quorin1");
                Table.SetExclusive(true);
                Table.Open();
              }),
              0)
        << Place << " (1: another error, 2: the child opened the table)";
  }
}

// Nor can the child go on with the table itself: the parent's session is the parent's.
TEST(SqliteAfterFork, AChildCannotWriteATableOpenInItsParent) {
  TempDir Dir;
  const std::filesystem::path File = Dir.File("quorin1.db");
  MakeKeyTable(File, "quorin1", "LastKey INTEGER", {"0"});
  TTable Held(nullptr);
  ExclusiveTable(Held, Dir)->Open();
  Held.Edit();
  Held.Fields(0)->SetAsInteger(1);
  EXPECT_EQ(InChild([&] {
              Held.Post();
              Held.Close();
            }),
            0);
  EXPECT_EQ(InChild([&] { Held.Close(); }), 0);
  Held.Post();
  Held.Close();
  EXPECT_EQ(Sql(File, "SELECT LastKey FROM quorin1;"), "1");
}

}  // namespace quorin
