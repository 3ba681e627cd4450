// The log beside a key table starts over only once it is LogFramesKept frames long, so that
// a request does not sync a new log header, and it does start over: it stays bounded.
#include "SqliteLogVfs.h"

#include "SqliteShell.h"
#include "TakeKey.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>

namespace quorin {

namespace fs = std::filesystem;
using sqlite::LogFramesKept;

namespace {

// SQLite numbers the log's starts over in its header: bytes 12 to 15, big-endian.
uint32_t StartsOver(const fs::path& Log) {
  unsigned char Header[16] = {};
  std::ifstream(Log, std::ios::binary).read(reinterpret_cast<char*>(Header), sizeof Header);
  return uint32_t(Header[12]) << 24 | uint32_t(Header[13]) << 16 | uint32_t(Header[14]) << 8 | Header[15];
}

}  // namespace

TEST(SqliteLog, StartsOverOncePerLogFramesKeptCommitsAndStaysBounded) {
  TempDir Dir;
  const fs::path File = Dir.File("quorin1.db"), Log = File.string() + "-wal";
  MakeKeyTable(File, "quorin1", "LastKey INTEGER", {"0"});
  // Before the requests: a client started closes this process's idle connections.
  const auto Page = std::stoul(Sql(File, "PRAGMA page_size;"));
  ASSERT_EQ(TakeKey(Dir.Name()), 1);
  const uint32_t Before = StartsOver(Log);
  constexpr int Requests = 3 * LogFramesKept;
  for (int I = 2; I <= Requests; ++I) ASSERT_EQ(TakeKey(Dir.Name()), I);
  // A request changes one page: one frame of a page and its 24-byte header.
  EXPECT_LE(fs::file_size(Log), 32 + (LogFramesKept + 1) * (Page + 24));
  const uint32_t Restarts = StartsOver(Log) - Before;
  EXPECT_GE(Restarts, 2u);
  EXPECT_LE(Restarts, 3u);
  EXPECT_EQ(Sql(File, "SELECT LastKey FROM quorin1; PRAGMA integrity_check;"), std::to_string(Requests) + "\nok");
}

// A commit counts as copied into the file only once a checkpoint (of any connection) has
// copied it, and still so once the log has started over; never a commit made after the copy.
TEST(SqliteLog, ACommitIsTakenForCopiedOnlyOnceACheckpointCopiedIt) {
  TempDir Dir;
  const fs::path File = Dir.File("quorin1.db");
  MakeKeyTable(File, "quorin1", "LastKey INTEGER", {"0"});
  sqlite3 *Mine = nullptr, *Other = nullptr;
  for (sqlite3** Db : {&Mine, &Other}) {
    ASSERT_EQ(sqlite3_open_v2(File.c_str(), Db, SQLITE_OPEN_READWRITE, sqlite::LogVfs()), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(*Db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  const auto Commit = [](sqlite3* Db) {
    EXPECT_EQ(sqlite3_exec(Db, "UPDATE quorin1 SET LastKey = LastKey + 1", nullptr, nullptr, nullptr), SQLITE_OK);
    return sqlite::LogEnd(Db);
  };
  const auto Checkpoint = [](sqlite3* Db) {
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(Db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr), SQLITE_OK);
  };
  const std::optional<sqlite::TLogPlace> First = Commit(Mine);
  ASSERT_TRUE(First);
  EXPECT_FALSE(sqlite::CopiedThrough(Mine, *First));
  const std::optional<sqlite::TLogPlace> Second = Commit(Other);
  ASSERT_TRUE(Second);
  Checkpoint(Other);
  EXPECT_TRUE(sqlite::CopiedThrough(Mine, *First));
  const std::optional<sqlite::TLogPlace> Third = Commit(Mine);
  ASSERT_TRUE(Third);
  EXPECT_FALSE(sqlite::CopiedThrough(Mine, *Third)) << "a commit after the copy";
  Checkpoint(Other);
  // Past LogFramesKept commits, each copied, the log starts over: an old place stays copied.
  for (unsigned I = 0; I <= LogFramesKept; ++I) {
    Commit(Other);
    Checkpoint(Other);
  }
  const std::optional<sqlite::TLogPlace> Now = sqlite::LogEnd(Mine);
  ASSERT_TRUE(Now);
  EXPECT_NE(Now->Round, Third->Round) << "the log did not start over";
  EXPECT_TRUE(sqlite::CopiedThrough(Mine, *Third));
  sqlite3_close_v2(Mine);
  sqlite3_close_v2(Other);
}

// A table on a file system with room for less than LogFramesKept frames (a disk nearly
// full): the log starts over as SQLite's would, and every request takes its key.
TEST(SqliteLog, OnADiskTooSmallForTheKeptLogTheRequestsGoOn) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  TempDir Dir;
  const pid_t Child = fork();
  if (Child == 0) {
    // A mount of its own, gone with the process.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", Dir.Path().c_str(), "tmpfs", 0, "size=512k") != 0)
      std::_Exit(2);
    const fs::path File = Dir.File("quorin1.db");
    MakeKeyTable(File, "quorin1", "LastKey INTEGER", {"0"});
    int64_t Last = 0;
    for (int I = 0; I < 2 * static_cast<int>(LogFramesKept); ++I) {
      try {
        const int64_t Key = TakeKey(Dir.Name());
        if (Key != Last + 1) std::_Exit(3);
        Last = Key;
      } catch (const std::exception& Error) {
        std::fprintf(stderr, "request %d: %s\n", I, Error.what());
        std::_Exit(4);
      }
    }
    std::_Exit(Sql(File, "SELECT LastKey FROM quorin1; PRAGMA integrity_check;") == std::to_string(Last) + "\nok" ? 0 : 5);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  ASSERT_TRUE(WIFEXITED(Status));
  if (WEXITSTATUS(Status) == 2) GTEST_SKIP() << "no small file system could be mounted here";
  EXPECT_EQ(WEXITSTATUS(Status), 0);
}

}  // namespace quorin
