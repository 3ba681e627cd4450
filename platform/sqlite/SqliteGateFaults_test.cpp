// What others do to the gate beside a key table while workstations take keys: damage its file,
// put another file under its name, copy it while it is held and restore it, or share it from
// another PID namespace (two containers on one host). None of it may cost more than the
// queue's order: no signal, no abort, no key twice, and where SQLite has the fix of the
// WAL-reset race, no refused request either.
#include "BusyWait.h"
#include "SqliteVersion.h"
#include "quorin/Table.h"

#include "ChildHolder.h"
#include "SqliteShell.h"
#include "TakeKey.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace quorin {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool Excludes() { return !sqlite::RunsWithWalResetFix(); }

std::string Contents(const fs::path& File) {
  std::ostringstream Bytes;
  Bytes << std::ifstream(File, std::ios::binary).rdbuf();
  return Bytes.str();
}

// Takes Keys keys, each written as a line to Out; a request refused for another reason than
// a busy table is written as "refused". Gives up after a while (exit 1).
[[noreturn]] void Workstation(const TempDir& Dir, int Keys, int Out) {
  const auto GiveUp = std::chrono::steady_clock::now() + 30s;
  for (int Taken = 0; Taken < Keys;) {
    if (std::chrono::steady_clock::now() > GiveUp) std::_Exit(1);
    std::string Line;
    try {
      Line = std::to_string(TakeKey(Dir.Name())) + "\n";
      ++Taken;
    } catch (const EDatabaseError& Error) {
      if (Error.Message().rfind("Table is busy", 0) == 0) continue;
      Line = "refused " + Error.Message() + "\n";
      std::this_thread::sleep_for(1ms);
    }
    if (write(Out, Line.data(), Line.size()) != static_cast<ssize_t>(Line.size())) std::_Exit(3);
  }
  std::_Exit(0);
}

// Workstation after workstation, as clients run one request after another: each a process
// of its own that takes Keys keys.
[[noreturn]] void Clients(const TempDir& Dir, int Runs, int Keys, int Out) {
  for (int R = 0; R < Runs; ++R) {
    const pid_t Client = fork();
    if (Client == 0) Workstation(Dir, Keys, Out);
    int Status = 0;
    waitpid(Client, &Status, 0);
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) std::_Exit(WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status));
  }
  std::_Exit(0);
}

struct TRun {
  std::multiset<int64_t> Keys;
  std::vector<std::string> Refusals;
  std::vector<std::string> Ends;  // of workstations that did not end well: how they ended
};

std::string HowItEnded(int Status) {
  if (WIFSIGNALED(Status)) return std::string("killed by signal ") + strsignal(WTERMSIG(Status));
  return "exit status " + std::to_string(WEXITSTATUS(Status));
}

using TProcess = std::function<void(int Out)>;  // a process's work, which ends it

std::vector<TProcess> Workstations(const TempDir& Dir, int Count, int Keys) {
  return std::vector<TProcess>(Count, [&Dir, Keys](int Out) { Workstation(Dir, Keys, Out); });
}

// Runs each of Processes in a process of its own while Meanwhile runs in this one.
TRun Run(const std::vector<TProcess>& Processes, const std::function<void()>& Meanwhile) {
  int Out[2];
  EXPECT_EQ(pipe(Out), 0);
  std::vector<pid_t> Children;
  for (const TProcess& Process : Processes) {
    const pid_t Child = fork();
    if (Child == 0) {
      close(Out[0]);
      Process(Out[1]);
      std::_Exit(0);
    }
    Children.push_back(Child);
  }
  close(Out[1]);
  Meanwhile();
  std::string Lines;
  char Buffer[4096];
  for (ssize_t N; (N = read(Out[0], Buffer, sizeof Buffer)) > 0;) Lines.append(Buffer, static_cast<size_t>(N));
  close(Out[0]);
  TRun Result;
  for (const pid_t Child : Children) {
    int Status = 0;
    waitpid(Child, &Status, 0);
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) Result.Ends.push_back(HowItEnded(Status));
  }
  std::istringstream In(Lines);
  for (std::string Line; std::getline(In, Line);) {
    if (Line.rfind("refused ", 0) == 0)
      Result.Refusals.push_back(Line);
    else
      Result.Keys.insert(std::stoll(Line));
  }
  return Result;
}

void ExpectNoKeyTwice(const TRun& Run, const fs::path& File) {
  EXPECT_TRUE(Run.Ends.empty()) << Run.Ends.size() << " workstations ended badly, the first: " << Run.Ends.front();
  EXPECT_EQ(std::set<int64_t>(Run.Keys.begin(), Run.Keys.end()).size(), Run.Keys.size()) << "keys taken twice";
  EXPECT_EQ(Sql(File, "SELECT LastKey FROM quorin1;"), std::to_string(Run.Keys.size()));
}

struct ScopedBusyWait {
  explicit ScopedBusyWait(std::chrono::milliseconds Wait) : FBefore(BusyWait()) { SetBusyWait(Wait); }
  ~ScopedBusyWait() { SetBusyWait(FBefore); }
  std::chrono::milliseconds FBefore;
};

class SqliteGateFaults : public testing::Test {
protected:
  void SetUp() override { MakeKeyTable(File, "quorin1", "LastKey INTEGER", {"0"}); }
  TempDir Dir;
  const fs::path File = Dir.File("quorin1.db");
  const fs::path Gate = File.string() + "-gate";
  const fs::path Private = Dir.File("private");
  const std::string PrivateText = "a file of its owner's, readable by the group only\n";
};

}  // namespace

// Each case damages the gate while workstations run, and the test puts it right only after
// a while (a gate that cannot be used is refused meanwhile where the gate excludes). Another
// file under the gate's name, the private one linked there, is left exactly as it was.
TEST_F(SqliteGateFaults, DamageToTheGateWhileWorkstationsRunCostsAtMostOrder) {
  ScopedBusyWait Generous(2000ms);  // contention is not what is tested, also on a slow machine
  std::error_code Failed;
  // A workstation may make the gate again between the removal and what takes its place.
  const auto Replace = [&](const std::function<bool()>& Put) {
    for (int Attempt = 0; Attempt < 1000; ++Attempt) {
      fs::remove(Gate, Failed);
      if (Put()) return;
    }
    ADD_FAILURE() << "nothing could take the gate's place";
  };
  struct TCase {
    const char* Damage;
    std::function<void()> Do;
    bool Usable;  // still the engine's gate afterwards
  };
  const std::vector<TCase> Cases = {
      {"truncated in place, again and again",
       [&] {
         for (int I = 0; I < 20; ++I) {
           fs::resize_file(Gate, 0);
           std::this_thread::sleep_for(10ms);
         }
       },
       true},
      {"cut short in place",
       [&] { fs::resize_file(Gate, 12); },
       true},
      {"zeroed in place",
       [&] {
         const std::string Zeros(fs::file_size(Gate), '\0');
         std::fstream(Gate, std::ios::in | std::ios::out | std::ios::binary) << Zeros;
       },
       true},
      {"overwritten with garbage in place",
       [&] {
         const std::string Garbage(fs::file_size(Gate), 'x');
         std::fstream(Gate, std::ios::in | std::ios::out | std::ios::binary) << Garbage;
       },
       false},
      {"replaced by a FIFO", [&] { Replace([&] { return mkfifo(Gate.c_str(), 0666) == 0; }); }, false},
      {"replaced by a directory", [&] { Replace([&] { return fs::create_directory(Gate, Failed) && !Failed; }); }, false},
      {"replaced by a hard link to a private file",
       [&] { Replace([&] { return fs::create_hard_link(Private, Gate, Failed), !Failed; }); },
       false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Damage);
    std::ofstream(Private, std::ios::trunc) << PrivateText;
    fs::permissions(Private, fs::perms(0640));
    EXPECT_EQ(TakeKeyError(Dir.Name()), "no error");  // the gate is there
    const auto Before = std::stoll(Sql(File, "SELECT LastKey FROM quorin1;"));
    TRun Run = quorin::Run(Workstations(Dir, 6, 150), [&] {
      std::this_thread::sleep_for(100ms);
      Case.Do();
      std::this_thread::sleep_for(300ms);
      fs::remove_all(Gate);  // put right: made again at the next request
    });
    Run.Keys.insert(Before);  // the key taken before
    for (int64_t Key = 1; Key < Before; ++Key) Run.Keys.insert(Key);
    ExpectNoKeyTwice(Run, File);
    if (!Excludes() || Case.Usable)
      EXPECT_TRUE(Run.Refusals.empty()) << Run.Refusals.size() << " refused, the first: " << Run.Refusals.front();
    else
      for (const std::string& Refusal : Run.Refusals) EXPECT_NE(Refusal.find("cannot be used"), std::string::npos) << Refusal;
    EXPECT_EQ(Contents(Private), PrivateText);
    EXPECT_EQ(fs::status(Private).permissions(), fs::perms(0640));
  }
}

// A file that is not the engine's gate, put under its name while no process runs.
TEST_F(SqliteGateFaults, AnotherFileUnderTheGatesNameIsLeftAsItWas) {
  struct TCase {
    const char* What;
    std::function<void()> Put;
  };
  const std::vector<TCase> Cases = {
      {"a file of other content",
       [&] {
         std::ofstream(Gate) << PrivateText;
         fs::permissions(Gate, fs::perms(0600));
       }},
      {"a hard link to a private file",
       [&] {
         std::ofstream(Private) << PrivateText;
         fs::permissions(Private, fs::perms(0640));
         fs::create_hard_link(Private, Gate);
       }},
      {"an empty file with a second name", [&] {
         std::ofstream(Private).flush();
         fs::permissions(Private, fs::perms(0640));
         fs::create_hard_link(Private, Gate);
       }},
  };
  const std::string Refused = "The gate " + Gate.string() +
                              " beside the table cannot be used (it cannot be read, or it is not this program's "
                              "gate): make it readable, or remove it while no process runs";
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    Case.Put();
    const std::string Text = Contents(Gate);
    const fs::perms Mode = fs::status(Gate).permissions();
    EXPECT_EQ(TakeKeyError(Dir.Name()), Excludes() ? Refused : "no error");
    EXPECT_EQ(TakeKeyError(Dir.Name()), Excludes() ? Refused : "no error");
    EXPECT_EQ(Contents(Gate), Text);
    EXPECT_EQ(fs::status(Gate).permissions(), Mode);
    fs::remove(Gate);
    fs::remove(Private);
  }
}

// A directory backed up while a workstation held the table, then restored: in place over the
// gate, and as a new file. The copy carries nothing of the holder: the queue serves as before.
TEST_F(SqliteGateFaults, AGateCopiedWhileHeldAndRestoredServesAsBefore) {
  ScopedBusyWait Generous(5000ms);
  const fs::path Copy = Dir.File("gate-copy");
  EXPECT_EQ(TakeKey(Dir.Name()), 1);
  {
    ChildHolder Holder(Dir, -1ms);
    fs::copy_file(Gate, Copy);
  }

  fs::copy_file(Copy, Gate, fs::copy_options::overwrite_existing);
  EXPECT_EQ(TakeKeyError(Dir.Name()), "no error");
  fs::remove(Gate);
  fs::copy_file(Copy, Gate);
  EXPECT_EQ(TakeKeyError(Dir.Name()), "no error");
  // Restored while workstations queue in it.
  TRun Run = quorin::Run(Workstations(Dir, 4, 100), [&] {
    std::this_thread::sleep_for(50ms);
    fs::copy_file(Copy, Gate, fs::copy_options::overwrite_existing);
  });
  for (const int64_t Key : {1, 2, 3}) Run.Keys.insert(Key);
  ExpectNoKeyTwice(Run, File);
  EXPECT_TRUE(Run.Refusals.empty()) << Run.Refusals.front();
}

// Two containers sharing the table's directory: each has its own PID namespace, in which
// process and thread ids mean nothing to the other.
TEST_F(SqliteGateFaults, WorkstationsInTwoPidNamespacesQueueTogether) {
  ScopedBusyWait Generous(2000ms);
  {
    const pid_t Probe = fork();
    if (Probe == 0) std::_Exit(unshare(CLONE_NEWPID) == 0 ? 0 : 1);
    int Status = 0;
    waitpid(Probe, &Status, 0);
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
      GTEST_SKIP() << "a new PID namespace is not permitted here (it needs root)";
  }
  constexpr int Streams = 4, Runs = 40, Keys = 5;
  const TProcess Stream = [&](int Out) { Clients(Dir, Runs, Keys, Out); };
  // Process 1 of a new namespace runs a stream of clients too, once it has started the others.
  const TProcess Container = [&](int Out) {
    if (unshare(CLONE_NEWPID) != 0) std::_Exit(4);
    const pid_t First = fork();
    if (First == 0) {
      std::vector<pid_t> Others;
      for (int S = 1; S < Streams; ++S) {
        const pid_t Other = fork();
        if (Other == 0) Stream(Out);
        Others.push_back(Other);
      }
      bool Well = true;
      for (const pid_t Other : Others) {
        int Status = 0;
        waitpid(Other, &Status, 0);
        if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
          std::fprintf(stderr, "in the namespace: %s\n", HowItEnded(Status).c_str());
          Well = false;
        }
      }
      if (!Well) std::_Exit(5);
      Stream(Out);
    }
    int Status = 0;
    waitpid(First, &Status, 0);
    std::_Exit(WIFEXITED(Status) ? WEXITSTATUS(Status) : 6);
  };
  std::vector<TProcess> Processes(Streams, Stream);
  Processes.push_back(Container);
  TRun Run = quorin::Run(Processes, [] {});
  EXPECT_EQ(Run.Keys.size(), static_cast<size_t>(2 * Streams * Runs * Keys));
  ExpectNoKeyTwice(Run, File);
  EXPECT_TRUE(Run.Refusals.empty()) << Run.Refusals.front();
}

// The sqlite3 shell knows no gate: it meets the workstations in SQLite's lock alone.
TEST_F(SqliteGateFaults, AForeignWriterBesideEightWorkstationsTakesNoKeyTwice) {
  ScopedBusyWait Generous(2000ms);
  std::multiset<int64_t> ShellKeys;
  TRun Run = quorin::Run(Workstations(Dir, 8, 100), [&] {
    for (int I = 0; I < 50; ++I)
      ShellKeys.insert(std::stoll(Sql(File, ".timeout 10000\nUPDATE quorin1 SET LastKey = LastKey + 1 RETURNING LastKey;")));
  });
  Run.Keys.insert(ShellKeys.begin(), ShellKeys.end());
  EXPECT_EQ(Run.Keys.size(), 850u);
  ExpectNoKeyTwice(Run, File);
  EXPECT_TRUE(Run.Refusals.empty()) << Run.Refusals.front();
}

}  // namespace quorin
