// The log (-wal) and index (-shm) that SQLite keeps beside a key table, as other users and
// operators leave them: hard links to other files, and files of a reader who could not write
// the table. Running as other users needs root; those tests skip elsewhere.
#include "SqliteEngine.h"
#include "quorin/Table.h"

#include "SqliteShell.h"
#include "TakeKey.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

namespace quorin {

namespace fs = std::filesystem;

namespace {

std::string Contents(const fs::path& File) {
  std::ostringstream Bytes;
  Bytes << std::ifstream(File, std::ios::binary).rdbuf();
  return Bytes.str();
}

constexpr uid_t Owner = 64301, Reader = 64302;  // users without an entry: named by number

// Runs Work in a child process as User, of the group User and of Groups besides; its exit
// status (Work's result, 0 or 1).
pid_t StartAs(uid_t User, const std::function<bool()>& Work, std::vector<gid_t> Groups = {}) {
  const pid_t Child = fork();
  if (Child == 0) {
    if (setgroups(Groups.size(), Groups.data()) != 0 || setresgid(User, User, User) != 0 ||
        setresuid(User, User, User) != 0)
      std::_Exit(2);
    try {
      std::exit(Work() ? 0 : 1);  // closing its connections, as a client that ends does
    } catch (const std::exception& Error) {
      std::fprintf(stderr, "as %u: %s\n", static_cast<unsigned>(User), Error.what());
      std::_Exit(3);
    }
  }
  return Child;
}

int RunAs(uid_t User, const std::function<bool()>& Work, std::vector<gid_t> Groups = {}) {
  int Status = 0;
  waitpid(StartAs(User, Work, std::move(Groups)), &Status, 0);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

// What `quorin show` does: a shared open that reads the record.
int64_t Show(const TempDir& Dir) {
  TTable Table(nullptr);
  Table.SetDatabaseName(Dir.Name());
  Table.SetTableName("quorin1");
  Table.Open();
  const int64_t Key = Table.Fields(0)->AsInteger();
  Table.Close();
  return Key;
}

bool AnyFileOf(uid_t User, const fs::path& Dir) {
  for (const auto& Entry : fs::directory_iterator(Dir)) {
    struct stat Status;
    if (lstat(Entry.path().c_str(), &Status) == 0 && Status.st_uid == User) return true;
  }
  return false;
}

// The key table quorin1, at 0, of the user Owner, in a directory that every user may write.
fs::path OwnersTable(const TempDir& Dir) {
  fs::permissions(Dir.Path(), fs::perms(0777));
  const fs::path File = Dir.File("quorin1.db");
  MakeKeyTable(File, "quorin1", "LastKey INTEGER", {"0"});
  EXPECT_EQ(chown(File.c_str(), Owner, Owner), 0);
  return File;
}

}  // namespace

TEST(SqliteSideFiles, ALogOrIndexWithASecondNameIsRefusedNamingItAndTheOtherFileIsLeftAlone) {
  for (const char* Suffix : {"-wal", "-shm"}) {
    SCOPED_TRACE(Suffix);
    TempDir Dir;
    const fs::path File = Dir.File("quorin1.db"), Other = Dir.File("private");
    MakeKeyTable(File, "quorin1", "LastKey INTEGER", {"0"});
    const std::string Text(40000, 'p');  // longer than an index or a log's header
    std::ofstream(Other) << Text;
    fs::permissions(Other, fs::perms(0640));
    const fs::path Side = File.string() + Suffix;
    fs::create_hard_link(Other, Side);
    EXPECT_EQ(TakeKeyError(Dir.Name()), "The file " + Side.string() +
                                            " has 2 names (hard links): SQLite would write over the other file. "
                                            "Remove " + Side.string() + " (it is not the other file) while no "
                                            "process uses the table");
    EXPECT_EQ(Contents(Other), Text);
    EXPECT_EQ(fs::status(Other).permissions(), fs::perms(0640));
    fs::remove(Side);
    EXPECT_EQ(TakeKey(Dir.Name()), 1);
  }
}

// A user who may read the table but not write it looks at it, in a directory that both may
// write: with no process using the table, and while the owner's process has it open (its log
// and index beside it). Nothing of the reader's stays beside the file, and the owner goes on.
TEST(SqliteSideFiles, AReadersLookNeverKeepsTheOwnerFromTheTable) {
  if (geteuid() != 0) GTEST_SKIP() << "running as other users needs root";
  TempDir Dir;
  const fs::path File = OwnersTable(Dir);
  fs::permissions(File, fs::perms(0644));

  EXPECT_EQ(RunAs(Owner, [&] { return TakeKey(Dir.Name()) == 1; }), 0);  // the file in its log's journal now
  ASSERT_FALSE(fs::exists(File.string() + "-wal"));  // removed as the owner's client ended
  EXPECT_EQ(RunAs(Reader, [&] { return Show(Dir) == 1; }), 0);
  EXPECT_FALSE(AnyFileOf(Reader, Dir.Path()));
  EXPECT_EQ(RunAs(Owner, [&] { return TakeKey(Dir.Name()) == 2; }), 0);

  int Ready[2];
  ASSERT_EQ(pipe(Ready), 0);
  const pid_t Using = StartAs(Owner, [&] {
    TakeKey(Dir.Name());  // its connection stays, and so do the log and index
    (void)!write(Ready[1], "x", 1);
    pause();
    return true;
  });
  char Byte;
  ASSERT_EQ(read(Ready[0], &Byte, 1), 1);
  ASSERT_TRUE(fs::exists(File.string() + "-wal"));
  EXPECT_EQ(RunAs(Reader, [&] { return Show(Dir) == 3; }), 0);
  EXPECT_FALSE(AnyFileOf(Reader, Dir.Path()));
  EXPECT_EQ(RunAs(Owner, [&] { return TakeKey(Dir.Name()) == 4; }), 0);
  kill(Using, SIGKILL);
  waitpid(Using, nullptr, 0);
}

// A reader's look at the engine's checks (quorin health), before any writer has made the
// gate: a gate of the reader's would keep the owner out of the queue for good in a directory
// whose sticky bit keeps the owner from removing it.
TEST(SqliteSideFiles, AReadersChecksMakeNoGateBesideTheTable) {
  if (geteuid() != 0) GTEST_SKIP() << "running as other users needs root";
  TempDir Dir;
  const fs::path File = OwnersTable(Dir);
  fs::permissions(Dir.Path(), fs::perms(01777));
  for (const fs::perms Mode : {fs::perms(0644), fs::perms(0640)}) {
    SCOPED_TRACE(static_cast<int>(Mode));
    fs::permissions(File, Mode);
    EXPECT_EQ(chown(File.c_str(), Owner, Reader), 0);  // the reader in the table's group
    EXPECT_EQ(RunAs(Reader, [&] {
                TTableLocation Where;
                Where.File = File;
                return !OpenSqliteSession(Where, /*Exclusive=*/false)->EngineChecks().empty();
              }),
              0);
    EXPECT_FALSE(AnyFileOf(Reader, Dir.Path()));
    EXPECT_EQ(RunAs(Owner, [&] {
                TakeKey(Dir.Name());
                return access((File.string() + "-gate").c_str(), W_OK) == 0;
              }),
              0);
    fs::remove(File.string() + "-gate");
  }
}

// Two writers of the table's group, each of a primary group of its own, in a directory
// without the setgid bit: the side files that the other writer makes, while it runs and
// after it is killed, keep the owner neither from the table nor from its gate.
TEST(SqliteSideFiles, AnotherWriterOfTheTablesGroupLeavesTheOwnerFilesItCanWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "running as other users needs root";
  constexpr gid_t Shared = 64400;
  TempDir Dir;
  const fs::path File = OwnersTable(Dir);
  EXPECT_EQ(chown(File.c_str(), Owner, Shared), 0);
  fs::permissions(File, fs::perms(0660));
  const auto Writable = [&] {
    for (const char* Suffix : {"-wal", "-shm", "-gate"}) {
      const std::string Side = File.string() + Suffix;
      if (fs::exists(Side) && access(Side.c_str(), R_OK | W_OK) != 0) return false;
    }
    return true;
  };
  int Ready[2];
  ASSERT_EQ(pipe(Ready), 0);
  const pid_t Other = StartAs(Reader, [&] {
    TakeKey(Dir.Name());  // its connection, log and index stay
    (void)!write(Ready[1], "x", 1);
    pause();
    return true;
  }, {Shared});
  char Byte;
  ASSERT_EQ(read(Ready[0], &Byte, 1), 1);
  ASSERT_TRUE(fs::exists(File.string() + "-wal"));
  EXPECT_EQ(RunAs(Owner, [&] { return TakeKeyError(Dir.Name()) == "no error" && Writable(); }, {Shared}), 0);
  kill(Other, SIGKILL);
  waitpid(Other, nullptr, 0);
  EXPECT_EQ(RunAs(Owner, [&] { return TakeKey(Dir.Name()) == 3 && Writable(); }, {Shared}), 0);
}

// The administrator takes a key from a user's table: as SQLite does with its log and index,
// the gate it makes is the owner's, which the owner goes on passing in order.
TEST(SqliteSideFiles, AGateMadeByTheAdministratorIsTheOwners) {
  if (geteuid() != 0) GTEST_SKIP() << "running as other users needs root";
  TempDir Dir;
  const fs::path File = OwnersTable(Dir);
  EXPECT_EQ(RunAs(0, [&] { return TakeKey(Dir.Name()) == 1; }), 0);
  const std::string Gate = File.string() + "-gate";
  ASSERT_TRUE(fs::exists(Gate));
  EXPECT_EQ(RunAs(Owner, [&] { return access(Gate.c_str(), R_OK | W_OK) == 0 && TakeKey(Dir.Name()) == 2; }), 0);
}

// What an earlier reader's SQLite left: a log and index of the reader's that the owner
// cannot write. The owner is told which file, whose, and what to do.
TEST(SqliteSideFiles, ALogTheOwnerCannotWriteIsNamedWithItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "running as other users needs root";
  TempDir Dir;
  const fs::path File = OwnersTable(Dir);
  for (const char* Suffix : {"-wal", "-shm"}) {
    const std::string Side = File.string() + Suffix;
    std::ofstream(Side).flush();
    ASSERT_EQ(chown(Side.c_str(), Reader, Reader), 0);
    fs::permissions(Side, fs::perms(0644));
  }
  const std::string Wal = File.string() + "-wal";
  const std::string Expected = "The file " + Wal +
                               " belongs to uid 64302 and cannot be written by this user, so the table cannot be "
                               "written: a user who could not write the table left it. Have uid 64302 or the "
                               "administrator remove it while no process uses the table";
  EXPECT_EQ(RunAs(Owner, [&] { return TakeKeyError(Dir.Name()) == Expected; }), 0);
  fs::remove(Wal);
  fs::remove(File.string() + "-shm");
  EXPECT_EQ(RunAs(Owner, [&] { return TakeKey(Dir.Name()) == 1; }), 0);
}

}  // namespace quorin
