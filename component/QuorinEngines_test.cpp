// The component's key paths on each table engine: a SQLite file held by the sqlite3 shell,
// and a PostgreSQL table held by psql.
#include "quorin/Quorin.h"

#include "FaultyEngine.h"
#include "Postgres.h"
#include "SqliteShell.h"
#include "SysUtils.h"
#include "TempDir.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace quorin {

namespace {

enum class TEngineKind { Sqlite, Postgres };

class Holder {
public:
  virtual ~Holder() = default;
  virtual void Release() = 0;
};

template <class H>
class HolderOf : public Holder {
public:
  template <class... A>
  explicit HolderOf(A&&... Args) : FHeld(std::forward<A>(Args)...) {}
  void Release() override { FHeld.Release(); }

private:
  H FHeld;
};

// A key table of one record, "LastKey integer" holding Last, on the engine asked for.
class KeyTable {
public:
  KeyTable(TEngineKind Kind, int32_t Last) {
    if (Kind == TEngineKind::Postgres) FPg = std::make_unique<PgTable>("LastKey integer", std::initializer_list<std::string>{IntToStr(Last)});
    else MakeKeyTable(File(), "quorin1", "LastKey INTEGER", {IntToStr(Last)});
  }

  const PgTable& Pg() const { return *FPg; }
  std::string TableName() const { return FPg ? FPg->Name() + ".db" : "quorin1.db"; }
  void Point(TQuorin& Q) const {
    Q.SetDatabaseName(FPg ? PgAlias : FDir.Name());
    Q.SetTableName(TableName());
  }
  std::string Stored() const { return FPg ? FPg->Stored("lastkey") : Sql(File(), "SELECT LastKey FROM quorin1;"); }
  std::unique_ptr<Holder> Hold() const {
    if (FPg) return std::make_unique<HolderOf<PsqlHolder>>(FPg->Name());
    return std::make_unique<HolderOf<ShellHolder>>(File());
  }
  TTableLocation::TEngine Engine() const {
    return FPg ? TTableLocation::TEngine::Postgres : TTableLocation::TEngine::Sqlite;
  }

private:
  std::filesystem::path File() const { return FDir.File("quorin1.db"); }
  TempDir FDir;
  std::unique_ptr<PgTable> FPg;
};

class OnEachEngine : public testing::TestWithParam<TEngineKind> {
protected:
  void SetUp() override {
    if (GetParam() == TEngineKind::Postgres) QUORIN_REQUIRE_POSTGRES();
  }
  KeyTable Table(int32_t Last = 0) const { return KeyTable(GetParam(), Last); }
};

}  // namespace

TEST_P(OnEachEngine, AllocatesBlocksByDefaultOrThroughTheHandler) {
  const struct {
    const char* Label;
    int32_t Last, Reserve;
    bool Decrementing;
    int32_t Key, Stored;
  } Cases[] = {
      {"one key", 100, 1, false, 101, 101},
      {"a block of five", 100, 5, false, 101, 105},
      {"handler, three keys", 100, 3, true, 99, 97},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Label);
    const KeyTable T(GetParam(), C.Last);
    TQuorin Q(nullptr);
    T.Point(Q);
    Q.SetReserve(C.Reserve);
    if (C.Decrementing) Q.SetOnNewKey([&Q](TObject*) { Q.SetNewKeyValue(Q.GetKeyValue() - 1); });
    EXPECT_EQ(Q.GetNewKey(), C.Key);
    EXPECT_EQ(T.Stored(), IntToStr(C.Stored));
    EXPECT_EQ(Q.GetNewKey(), C.Decrementing ? C.Stored - 1 : C.Stored + 1);  // the connection serves again
    EXPECT_FALSE(Q.Active());
  }
}

TEST_P(OnEachEngine, AHeldTableEndsTheTimedWaitInMaxRetriesAndIsUsableOnceReleased) {
  const KeyTable T = Table(7);
  auto Held = T.Hold();
  TQuorin Q(nullptr);
  T.Point(Q);
  Q.SetMaxRetries(2);
  const auto Start = std::chrono::steady_clock::now();
  try {
    Q.GetNewKey();
    ADD_FAILURE() << "got a key from a held table";
  } catch (const EQuorinMaxRetries& E) {
    EXPECT_EQ(E.Message(), T.TableName() + " could not be locked.");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(290));  // 200 + at least 100
  Held->Release();
  EXPECT_EQ(T.Stored(), "7");
  EXPECT_EQ(Q.GetNewKey(), 8);
}

TEST_P(OnEachEngine, TheWaitEndsWhenTheHolderLetsGo) {
  const KeyTable T = Table(41);
  auto Held = T.Hold();
  TQuorin Q(nullptr);
  T.Point(Q);
  Q.SetMaxRetries(50);
  QTimer::singleShot(300, [&] { Held->Release(); });
  EXPECT_EQ(Q.GetNewKey(), 42);
  EXPECT_EQ(T.Stored(), "42");
}

// The engine fails at one step of the request, as a full or failing disk or a lost server
// connection would: the request fails with the engine's error, and the table keeps its value
// and serves the next request.
TEST_P(OnEachEngine, AFailedStepIsAFailedRequestThatWroteNothing) {
  const std::pair<TFaultAt, const char*> Steps[] = {
      {TFaultAt::Open, ConnectionLost},
      {TFaultAt::ReadFirst, DiskIoError},
      {TFaultAt::Write, DiskIoError},
      {TFaultAt::Commit, DiskFull},
  };
  for (const auto& [At, Text] : Steps) {
    SCOPED_TRACE(testing::Message() << "step " << static_cast<int>(At) << ": " << Text);
    const KeyTable T = Table(100);
    TFaultyEngine Faults(T.Engine());
    TQuorin Q(nullptr);
    T.Point(Q);
    Faults.Fail(At, Text);
    try {
      Q.GetNewKey();
      ADD_FAILURE() << "a key came from a request that failed";
    } catch (const EDBEngineError& E) {
      EXPECT_EQ(E.Errors().front().Message, Text);
    }
    EXPECT_FALSE(Q.Active());
    Faults.Heal();
    EXPECT_EQ(T.Stored(), "100");
    EXPECT_EQ(Q.GetNewKey(), 101);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, OnEachEngine, testing::Values(TEngineKind::Sqlite, TEngineKind::Postgres),
                         [](const testing::TestParamInfo<TEngineKind>& Info) {
                           return Info.param == TEngineKind::Sqlite ? "Sqlite" : "Postgres";
                         });

// A workstation whose server session is ended in the middle of its request (while it holds
// the table) gets an error, leaves the table as it was and no lock behind, and its next
// request is served on a new connection.
TEST(TQuorinOnPostgres, ASessionEndedMidRequestFailsTheRequestOnly) {
  QUORIN_REQUIRE_POSTGRES();
  const KeyTable T(TEngineKind::Postgres, 100);
  TQuorin Q(nullptr);
  T.Point(Q);
  bool Cut = true;
  Q.SetOnNewKey([&](TObject*) {
    if (std::exchange(Cut, false)) {
      EXPECT_EQ(TerminateQuorinSessions(T.Pg().Name()), 1);
    }
    Q.SetNewKeyValue(Q.GetKeyValue() + 1);
  });
  try {
    Q.GetNewKey();
    ADD_FAILURE() << "a key came from a session that the server ended";
  } catch (const EDBEngineError& E) {
    EXPECT_EQ(E.Message().rfind("The connection to the database server was lost", 0), 0u) << E.Message();
  }
  EXPECT_EQ(T.Stored(), "100");
  EXPECT_EQ(Q.GetNewKey(), 101);
  EXPECT_EQ(T.Stored(), "101");
}

}  // namespace quorin
