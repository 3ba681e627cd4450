// The queue in front of a key table file: a holder that is done within the busy wait is
// waited for, one that stays (or a client that knows no gate) still makes the table busy,
// and a holder that dies inside the gate frees it at once.
#include "BusyWait.h"
#include "SqliteGate.h"
#include "SqliteVersion.h"
#include "quorin/Table.h"

#include "ChildHolder.h"
#include "SqliteShell.h"
#include "TakeKey.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace quorin {

using namespace std::chrono_literals;

namespace {

struct ScopedBusyWait {
  explicit ScopedBusyWait(std::chrono::milliseconds Wait) : FBefore(BusyWait()) { SetBusyWait(Wait); }
  ~ScopedBusyWait() { SetBusyWait(FBefore); }
  std::chrono::milliseconds FBefore;
};

class SqliteGate : public testing::Test {
protected:
  void SetUp() override { MakeKeyTable(File, "quorin1", "LastKey INTEGER", {"0"}); }
  TempDir Dir;
  const std::filesystem::path File = Dir.File("quorin1.db");
  const std::string Busy = "Table is busy. File: " + File.string();
};

}  // namespace

TEST_F(SqliteGate, AnOpenWaitsForAHolderThatLetsGoWithinTheBusyWait) {
  ScopedBusyWait Generous(5000ms);  // far beyond the hold, also on a slow machine
  {
    ChildHolder Holder(Dir, 100ms);
    EXPECT_EQ(TakeKey(Dir.Name()), 1);
  }
  ScopedBusyWait None(0ms);
  ChildHolder Holder(Dir, 2000ms);
  EXPECT_EQ(TakeKeyError(Dir.Name()), Busy);
}

// A write through a shared open is a transaction of its own, and queues like a request.
TEST_F(SqliteGate, ASharedWriteWaitsInTheGateToo) {
  ScopedBusyWait Generous(5000ms);
  ChildHolder Holder(Dir, 300ms);  // first: a child of fork refuses a table open in its parent
  TTable Shared(nullptr);
  Shared.SetDatabaseName(Dir.Name());
  Shared.SetTableName("quorin1");
  Shared.Open();
  Shared.Edit();
  Shared.Fields(0)->SetAsInteger(7);
  Shared.Post();
  Shared.Close();
  EXPECT_EQ(TakeKey(Dir.Name()), 8);
}

// Each of four workstations comes while the one before it waits: they take the keys in the
// order they came (SQLite's own lock serves its waiters in no order).
TEST_F(SqliteGate, WaitersTakeTheirKeysInTheOrderTheyCame) {
  ScopedBusyWait Generous(5000ms);
  constexpr int Waiters = 4;
  int Keys[2];
  ASSERT_EQ(pipe(Keys), 0);
  std::vector<pid_t> Children;
  {
    ChildHolder Holder(Dir, 100ms * (Waiters + 2));
    for (int W = 0; W < Waiters; ++W) {
      const pid_t Child = fork();
      if (Child == 0) {
        std::string Line = std::to_string(W) + " ";
        try {
          Line += std::to_string(TakeKey(Dir.Name())) + "\n";
        } catch (const EDatabaseError& Error) {
          Line += Error.Message() + "\n";
        }
        (void)!write(Keys[1], Line.data(), Line.size());
        std::_Exit(0);
      }
      Children.push_back(Child);
      std::this_thread::sleep_for(100ms);
    }
    for (const pid_t Child : Children) waitpid(Child, nullptr, 0);
  }
  close(Keys[1]);
  std::string Lines;
  char Buffer[512];
  for (ssize_t N; (N = read(Keys[0], Buffer, sizeof Buffer)) > 0;) Lines.append(Buffer, static_cast<size_t>(N));
  close(Keys[0]);
  std::istringstream In(Lines);
  std::map<int, std::string> Taken;  // by each waiter, in the order they came
  for (std::string Line; std::getline(In, Line);) Taken[Line[0] - '0'] = Line.substr(2);
  const std::map<int, std::string> InOrder = {{0, "1"}, {1, "2"}, {2, "3"}, {3, "4"}};
  EXPECT_EQ(Taken, InOrder) << Lines;
}

TEST_F(SqliteGate, AHolderThatStaysOrKnowsNoGateStillMakesTheTableBusy) {
  ScopedBusyWait Short(20ms);
  {
    ChildHolder Holder(Dir, -1ms);
    EXPECT_EQ(TakeKeyError(Dir.Name()), Busy);
  }
  ShellHolder Shell(File);
  EXPECT_EQ(TakeKeyError(Dir.Name()), Busy);
  Shell.Release();
  EXPECT_EQ(TakeKey(Dir.Name()), 1);
}

// A process stopped (SIGSTOP, a debugger) in the gate but outside SQLite's lock, as between
// its commit and its checkpoint: where the gate does not exclude, its order is all it holds.
TEST_F(SqliteGate, AProcessStoppedInTheGateOutsideTheLockKeepsTheTableBusyOnlyWhereTheGateExcludes) {
  ScopedBusyWait Short(20ms);
  const bool Excludes = !sqlite::RunsWithWalResetFix();
  int Ready[2];
  ASSERT_EQ(pipe(Ready), 0);
  const pid_t Stopped = fork();
  if (Stopped == 0) {
    sqlite::Gate Held(std::filesystem::canonical(File), Excludes);
    if (!Held.Enter(sqlite::Gate::TClock::now() + 1s)) std::_Exit(1);
    (void)!write(Ready[1], "x", 1);
    raise(SIGSTOP);
    std::_Exit(0);
  }
  char Byte;
  ASSERT_EQ(read(Ready[0], &Byte, 1), 1);
  EXPECT_EQ(TakeKeyError(Dir.Name()), Excludes ? Busy : "no error");
  EXPECT_EQ(TakeKeyError(Dir.Name()), Excludes ? Busy : "no error");
  kill(Stopped, SIGKILL);
  waitpid(Stopped, nullptr, 0);
  EXPECT_EQ(TakeKey(Dir.Name()), Excludes ? 1 : 3);
}

TEST_F(SqliteGate, AHolderKilledInsideTheGateFreesItAtOnce) {
  ScopedBusyWait Short(20ms);
  ChildHolder Holder(Dir, -1ms);
  Holder.Kill();
  EXPECT_EQ(TakeKey(Dir.Name()), 1);
  EXPECT_EQ(TakeKey(Dir.Name()), 2);
  EXPECT_TRUE(std::filesystem::exists(File.string() + "-gate"));
}

TEST_F(SqliteGate, ASecondOpenInTheSameProcessIsBusyAtOnce) {
  ScopedBusyWait Generous(5000ms);
  TTable Held(nullptr);
  Held.SetDatabaseName(Dir.Name());
  Held.SetTableName("quorin1");
  Held.SetExclusive(true);
  Held.Open();
  EXPECT_EQ(TakeKeyError(Dir.Name()), Busy);  // the holder cannot let go while this waits
  Held.Close();
  EXPECT_EQ(TakeKey(Dir.Name()), 1);
}

// On a SQLite with the WAL-reset race a transaction could overlap another workstation's
// checkpoint without the gate: refused. Elsewhere SQLite's own locking serves the request.
TEST_F(SqliteGate, AGateThatCannotBeUsedIsRefusedOnlyWhereTheGateExcludes) {
  const std::string Refused = "The gate " + File.string() +
                              "-gate beside the table cannot be used (it cannot be read, or it is not this "
                              "program's gate): make it readable, or remove it while no process runs";
  const bool Excludes = !sqlite::RunsWithWalResetFix();
  std::filesystem::create_symlink("elsewhere", File.string() + "-gate");  // not followed
  EXPECT_EQ(TakeKeyError(Dir.Name()), Excludes ? Refused : "no error");
  std::filesystem::remove(File.string() + "-gate");
  EXPECT_EQ(TakeKey(Dir.Name()), Excludes ? 1 : 2);
  // Put in place of the gate this process has open.
  std::filesystem::remove(File.string() + "-gate");
  std::filesystem::create_symlink("elsewhere", File.string() + "-gate");
  EXPECT_EQ(TakeKeyError(Dir.Name()), Excludes ? Refused : "no error");
  EXPECT_FALSE(std::filesystem::exists(File.string() + "-gate"));  // the link is left, not followed
}

// On a SQLite with the WAL-reset race the verbose trace says so, once in a process that opens
// two tables; elsewhere never.
TEST_F(SqliteGate, TheTraceSaysOnceWhereTheGateMustExclude) {
  MakeKeyTable(Dir.File("quorin2.db"), "quorin2", "LastKey INTEGER", {"0"});
  const pid_t Child = fork();  // a process of its own: it is said once per process
  if (Child == 0) {
    static int Said = 0;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext& Context, const QString& Message) {
      if (Context.category && std::string(Context.category) == "quorin.request" && Message.contains("WAL-reset race"))
        ++Said;
    });
    QLoggingCategory::setFilterRules("quorin.request.debug=true");
    TakeKey(Dir.Name());
    TakeKey(Dir.Name(), "quorin2");
    TakeKey(Dir.Name());
    std::_Exit(Said);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), sqlite::RunsWithWalResetFix() ? 0 : 1);
}

// A clean-up that deletes the gate while workstations run: a process moves to the gate made
// anew at its next request, so that all queue in one again.
TEST_F(SqliteGate, AGateDeletedWhileInUseIsLeftForTheOneMadeAgain) {
  const std::string Gate = File.string() + "-gate";
  EXPECT_EQ(TakeKey(Dir.Name()), 1);
  std::filesystem::remove(Gate);
  EXPECT_EQ(TakeKey(Dir.Name()), 2);
  EXPECT_TRUE(std::filesystem::exists(Gate));
  for (const auto& Descriptor : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code Closed;
    EXPECT_NE(std::filesystem::read_symlink(Descriptor, Closed).string(), Gate + " (deleted)");
  }
}

// Workstations that commit while another is away from the gate share the checkpoint of
// whoever comes back first: still, each key is in the file alone when it is handed out.
// They start at once on a table in its rollback journal, which the first switches to its
// log: none is refused meanwhile.
TEST_F(SqliteGate, EachKeyIsInTheFileAloneWhenHandedOutThoughCheckpointsAreShared) {
  ScopedBusyWait Generous(5000ms);  // a busy table is not what is tested, also on a slow machine
  constexpr int Children = 4, Requests = 50;
  std::vector<pid_t> Workstations;
  for (int C = 0; C < Children; ++C) {
    const pid_t Child = fork();
    if (Child == 0) {
      // The file as a copy of it alone would be, read while no checkpoint writes it. Through
      // one descriptor kept open: closing one would drop this process's SQLite locks on it.
      int Gate = -1, Table = -1;  // the gate is made by the first request
      std::vector<std::pair<int64_t, std::string>> Seen;
      try {
        for (int R = 0; R < Requests; ++R) {
          const int64_t Key = TakeKey(Dir.Name());
          if (Gate < 0) Gate = open((File.string() + "-gate").c_str(), O_RDONLY | O_CLOEXEC);
          if (Table < 0) Table = open(File.c_str(), O_RDONLY | O_CLOEXEC);
          std::string Bytes(std::filesystem::file_size(File), '\0');
          flock(Gate, LOCK_SH);
          const ssize_t Read = pread(Table, Bytes.data(), Bytes.size(), 0);
          flock(Gate, LOCK_UN);
          Bytes.resize(Read > 0 ? static_cast<size_t>(Read) : 0);
          Seen.emplace_back(Key, Bytes);
        }
        const std::filesystem::path Copy = Dir.File("copy" + std::to_string(C) + ".db");
        for (const auto& [Key, Bytes] : Seen) {
          std::ofstream(Copy, std::ios::binary | std::ios::trunc) << Bytes;
          if (std::stoll(Sql(Copy, "SELECT LastKey FROM quorin1;")) < Key) std::_Exit(1);
        }
      } catch (const std::exception& Error) {
        std::fprintf(stderr, "%s\n", Error.what());
        std::_Exit(2);
      }
      std::_Exit(0);
    }
    Workstations.push_back(Child);
  }
  for (const pid_t Child : Workstations) {
    int Status = 0;
    waitpid(Child, &Status, 0);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "exit status " << WEXITSTATUS(Status) << ": 1 is a key handed out that was not in the file";
  }
  EXPECT_EQ(Sql(File, "SELECT LastKey FROM quorin1;"), std::to_string(Children * Requests));
}

}  // namespace quorin
