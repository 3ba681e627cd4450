// The figures that a process's requests leave, read back through QuorinFigures.
#include "quorin/Quorin.h"

#include "SqliteShell.h"
#include "TempDir.h"

#include <QTimer>
#include <gtest/gtest.h>
#include <numeric>

namespace quorin {

namespace {

TQuorinFigures FiguresOf(const TQuorin& Q) {
  // Sets are told apart by location, so two components with the same table get the same figures
  // here. What comes back is a copy that later requests don't change.
  for (const TQuorinFigures& F : QuorinFigures())
    if (F.Table == Q.Location()) return F;
  ADD_FAILURE() << "no figures for " << Q.Location();
  return {};
}

// The 64-bit start value sets the type of the sum; a plain 0 would add up in int.
uint64_t HoldCount(const TQuorinFigures& F) { return std::accumulate(F.Holds.begin(), F.Holds.end(), uint64_t{0}); }

}  // namespace

TEST(QuorinFigures, CountRequestsKeysAndHoldsPerTable) {
  TempDir Dir;
  MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"0"});
  MakeKeyTable(Dir.File("other.db"), "other", "LastKey INTEGER", {"0"});
  TQuorin A(nullptr), B(nullptr), Other(nullptr);
  for (TQuorin* Q : {&A, &B}) {
    Q->SetDatabaseName(Dir.Name());
    Q->SetTableName("quorin1.db");
  }
  Other.SetDatabaseName(Dir.Name());
  Other.SetTableName("other");
  A.SetReserve(5);
  // Three blocks of 5 from A and one key from B make 3 * 5 + 1 = 16 keys in 4 requests. The last
  // key started at 0, so the table must hold 16 as well.
  for (int I = 0; I < 3; ++I) A.GetNewKey();
  B.GetNewKey();
  Other.GetNewKey();

  const TQuorinFigures F = FiguresOf(A);
  EXPECT_EQ(F.Requests, 4u) << "both components on the table count into one set";
  EXPECT_EQ(F.Keys, 16u);
  EXPECT_EQ(Sql(Dir.File("quorin1.db"), "SELECT LastKey FROM quorin1;"), "16");
  EXPECT_EQ(F.Failures, 0u);
  EXPECT_EQ(F.BusyAttempts, 0u);
  EXPECT_EQ(HoldCount(F), 4u);
  EXPECT_GT(F.HoldMaxNs, 0u);
  // The sum of all holds can't be less than the longest of them.
  EXPECT_GE(F.HoldNs, F.HoldMaxNs);
  EXPECT_EQ(FiguresOf(Other).Requests, 1u);
}

TEST(QuorinFigures, CountWaitsRetriesAndMaxRetriesOnAHeldTable) {
  TempDir Dir;
  MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"0"});
  TQuorin Q(nullptr);
  Q.SetDatabaseName(Dir.Name());
  Q.SetTableName("quorin1.db");
  Q.SetMaxRetries(2);
  {
    // The holder lives only in this block, so the table is free again before the second part of
    // the test.
    ShellHolder Shell(Dir.File("quorin1.db"));
    EXPECT_THROW(Q.GetNewKey(), EQuorinMaxRetries);
  }
  TQuorinFigures F = FiguresOf(Q);
  EXPECT_EQ(F.Requests, 1u);
  EXPECT_EQ(F.Failures, 1u);
  EXPECT_EQ(F.Keys, 0u);
  // One request with MaxRetries 2 tries at once, after about 200 ms and after about 100 ms more.
  // That is three busy attempts and two retries, but a single wait.
  EXPECT_EQ(F.BusyAttempts, 3u) << "the immediate attempt and two timed ones";
  EXPECT_EQ(F.Retries, 2u);
  EXPECT_EQ(F.Waits, 1u);
  EXPECT_GE(F.WaitNs, 300'000'000u) << "at least the first 200 ms and the next 100 ms";
  EXPECT_EQ(F.MaxRetries, 1u);
  // The lock was not obtained, so there is no hold to put in a bucket.
  EXPECT_EQ(HoldCount(F), 0u);

  // A holder that lets go during the wait: the request waits once and then gets its key.
  auto Shell = std::make_unique<ShellHolder>(Dir.File("quorin1.db"));
  // The release comes from the event loop that runs inside GetNewKey's wait. At 100 ms it falls
  // after the immediate attempt and before the first timed one at 200 ms.
  QTimer::singleShot(100, [&] { Shell.reset(); });
  EXPECT_EQ(Q.GetNewKey(), 1);
  // Counts run on from the failed request: Requests and Waits go from 1 to 2, while MaxRetries
  // stays at 1 because this wait ended with a key.
  F = FiguresOf(Q);
  EXPECT_EQ(F.Requests, 2u);
  EXPECT_EQ(F.Keys, 1u);
  EXPECT_EQ(F.Waits, 2u);
  EXPECT_EQ(F.MaxRetries, 1u);
  EXPECT_EQ(HoldCount(F), 1u);
}

TEST(QuorinFigures, HoldBucketsArePowersOfTwoMicroseconds) {
  EXPECT_EQ(TQuorinFigures::HoldBoundMicroseconds(0), 1u);
  EXPECT_EQ(TQuorinFigures::HoldBoundMicroseconds(10), 1024u);
  // A bound of 0 stands for "no bound", so code that compares a hold with the bounds has to treat
  // the last bucket separately.
  EXPECT_EQ(TQuorinFigures::HoldBoundMicroseconds(TQuorinFigures::HoldBuckets - 1), 0u) << "the last has no bound";
}

}  // namespace quorin
