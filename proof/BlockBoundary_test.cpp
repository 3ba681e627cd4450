// Two workstations at the block boundary, in a fixed order: workstation A (a proof_worker
// process) locks the key table, reads the last key and stops there, holding the table;
// workstation B (a TQuorin in this process) must then find the table busy and wait, and A
// is let go (or killed) from inside B's wait. B must continue from the value that A wrote,
// or, when A died before its commit, from the value A had read.
#include "quorin/Quorin.h"
#include "SqliteShell.h"
#include "TempDir.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <utility>

namespace quorin {

namespace {

// B: records the outcome of every lock attempt and acts on A once it has met the busy table.
class TWaitingQuorin : public TQuorin {
public:
  TWaitingQuorin(std::function<void()> OnFirstBusy) : TQuorin(nullptr), FOnFirstBusy(std::move(OnFirstBusy)) {}
  void TryLockTable() override {
    TQuorin::TryLockTable();
    Attempts.push_back(Locked());
    if (!Locked() && FOnFirstBusy) std::exchange(FOnFirstBusy, nullptr)();
  }
  std::vector<bool> Attempts;

private:
  std::function<void()> FOnFirstBusy;
};

std::string ReadLine(QProcess& P) {
  while (!P.canReadLine())
    if (!P.waitForReadyRead(30000)) return "(no line: " + P.readAllStandardError().toStdString() + ")";
  return P.readLine().trimmed().toStdString();
}

struct TBoundaryCase {
  const char* Label;
  int32_t Reserve;
  bool KillHolder;  // A dies while it holds the table, before it posts
};

}  // namespace

TEST(BlockBoundary, TheWaiterContinuesFromWhatTheHolderLeft) {
  const TBoundaryCase Cases[] = {
      {"holder commits, Reserve 1", 1, false},
      {"holder commits, Reserve 7", 7, false},
      {"holder killed while holding, Reserve 7", 7, true},
  };
  for (const TBoundaryCase& C : Cases) {
    SCOPED_TRACE(C.Label);
    TempDir Dir;
    const auto File = Dir.File("quorin1.db");
    MakeKeyTable(File, "quorin1", "LastKey INTEGER", {"100"});

    QProcess A;
    A.start(PROOF_WORKER, {"--database", QString::fromStdString(Dir.Name()), "--reserve",
                           QString::number(C.Reserve), "--hold-after-read"});
    ASSERT_EQ(ReadLine(A), "attempt");
    ASSERT_EQ(ReadLine(A), "holding 100");

    TWaitingQuorin B([&] {
      if (C.KillHolder) {
        A.kill();
      } else {
        A.write("go\n");
        A.waitForBytesWritten(30000);
      }
      A.waitForFinished(30000);
    });
    B.SetDatabaseName(Dir.Name());
    B.SetTableName("quorin1.db");
    B.SetReserve(C.Reserve);
    B.SetMaxRetries(100);
    const int32_t Key = B.GetNewKey();

    ASSERT_GE(B.Attempts.size(), 2u);
    EXPECT_FALSE(B.Attempts.front()) << "B found the table free while A held it";
    EXPECT_TRUE(B.Attempts.back());
    const int32_t ALast = C.KillHolder ? 100 : 100 + C.Reserve;
    if (C.KillHolder) {
      EXPECT_EQ(A.exitStatus(), QProcess::CrashExit);
      EXPECT_EQ(A.readAllStandardOutput().toStdString(), "");
    } else {
      EXPECT_EQ(A.exitCode(), 0) << A.readAllStandardError().toStdString();
      EXPECT_EQ(ReadLine(A), "key 101 " + std::to_string(C.Reserve));
    }
    EXPECT_EQ(Key, ALast + 1);
    EXPECT_EQ(Sql(File, "SELECT LastKey FROM quorin1;"), std::to_string(ALast + C.Reserve));
    EXPECT_EQ(Sql(File, "PRAGMA integrity_check;"), "ok");
  }
}

}  // namespace quorin
