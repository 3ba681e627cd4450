/*
 * Checks TQuorin against real SQLite files, from its defaults and properties to key allocation,
 * failures and waiting for a held table. A typical test creates a KeyTable, points a component at
 * it, requests a key and reads the stored value back through the sqlite3 shell, independently of
 * the component. ShellHolder plays the other workstation: it needs an existing file and keeps the
 * table locked until it is released or destroyed. CountingQuorin records the lock attempts and can
 * act just before one, which lets the wait tests check number and spacing and release the table at
 * a chosen attempt.
 */
#include "quorin/Quorin.h"

#include "Beep.h"
#include "SqliteShell.h"
#include "SysUtils.h"
#include "TempDir.h"
#include "Timer.h"

#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <chrono>
#include <gtest/gtest.h>

namespace quorin {

namespace {

// A key table made with the shell in a fresh directory, and a component pointed at it.
struct KeyTable {
  TempDir Dir;
  // Dir must stay declared above this member, since its initializer calls Dir.File.
  std::filesystem::path File = Dir.File("quorin1.db");

  explicit KeyTable(const std::string& Rows = "0", const std::string& Columns = "LastKey INTEGER") {
    // Empty Rows means a table without a record, while "NULL" means one record with a blank field.
    // The two are different cases for the component.
    if (Rows.empty()) MakeKeyTable(File, "quorin1", Columns, {});
    else MakeKeyTable(File, "quorin1", Columns, {Rows});
  }
  std::string Stored(const std::string& Column = "LastKey") const {
    return Sql(File, "SELECT " + Column + " FROM quorin1 ORDER BY rowid;");
  }
  void Point(TQuorin& Q) const {
    Q.SetDatabaseName(Dir.Name());
    Q.SetTableName("quorin1.db");
  }
};

// Counts the lock attempts and notes when each one was made.
class CountingQuorin : public TQuorin {
public:
  using TQuorin::TQuorin;
  std::vector<std::chrono::steady_clock::time_point> Attempts;
  std::function<void(int Attempt)> BeforeAttempt;  // may throw to fail an attempt

  // GetNewKey makes its attempts through this override. The time is noted before anything can
  // throw, so a failed attempt counts too, and BeforeAttempt gets numbers from 1: attempt 1 is the
  // immediate one, attempt 2 the first timed one.
  void TryLockTable() override {
    Attempts.push_back(std::chrono::steady_clock::now());
    if (BeforeAttempt) BeforeAttempt(static_cast<int>(Attempts.size()));
    TQuorin::TryLockTable();
  }
};

// Counts downwards, wrapping below the smallest key as 32-bit arithmetic does.
void Decrement(TQuorin& Q) {
  Q.SetOnNewKey([&Q](TObject*) {
    // The subtraction is done unsigned because signed overflow is undefined: INT32_MIN becomes
    // 2147483648, less 1 is 2147483647, which is INT32_MAX.
    Q.SetNewKeyValue(static_cast<int32_t>(static_cast<uint32_t>(Q.GetKeyValue()) - 1u));
  });
}

}  // namespace

TEST(TQuorin, StartsWithItsDefaults) {
  TQuorin Q(nullptr);
  EXPECT_EQ(Q.MaxRetries(), 10);
  EXPECT_EQ(Q.Reserve(), 1);
  EXPECT_FALSE(Q.BeepOnLock());
  EXPECT_EQ(Q.FieldNo(), 0);
  EXPECT_FALSE(Q.OnMaxRetries());
  EXPECT_FALSE(Q.OnNewKey());
  EXPECT_FALSE(Q.Active());
  EXPECT_FALSE(Q.Exclusive());
  // Without a request there has been no last key to read, so the value is 0.
  EXPECT_EQ(Q.GetKeyValue(), 0);
}

// Qt's parent deletes its children, and a QPointer turns null when its object is destroyed. The
// component therefore must be on the heap here, as one on the stack would be deleted twice.
TEST(TQuorin, IsFreedWithItsOwner) {
  auto Owner = std::make_unique<QObject>();
  QPointer<TQuorin> Q = new TQuorin(Owner.get());
  Owner.reset();
  EXPECT_TRUE(Q.isNull());
}

// By default a block is taken in one step: from 100 with Reserve 5 the caller gets 101, 105 is
// stored and GetKeyValue stays at 100. With a handler it is one call per key: 100 gives 99, then
// 98, then 97. The caller gets the first, 99, the table gets the last, 97, and GetKeyValue is left
// at 98, the key before the last.
TEST(TQuorin, AllocatesBlocksByDefaultOrThroughTheHandler) {
  const struct {
    const char* Label;
    int32_t Last, Reserve;
    bool Decrementing;
    int32_t Key, Stored, KeyValueAfter;
  } Cases[] = {
      {"one key", 100, 1, false, 101, 101, 100},
      {"a block of five", 100, 5, false, 101, 105, 100},
      {"negative last key", -5, 1, false, -4, -4, -5},
      {"up to the largest key", 2147483640, 7, false, 2147483641, 2147483647, 2147483640},
      {"handler, one key", 100, 1, true, 99, 99, 100},
      {"handler, three keys", 100, 3, true, 99, 97, 98},
      {"handler wraps below the smallest key", INT32_MIN, 1, true, INT32_MAX, INT32_MAX, INT32_MIN},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Label);
    KeyTable T(IntToStr(C.Last));
    TQuorin Q(nullptr);
    T.Point(Q);
    Q.SetReserve(C.Reserve);
    if (C.Decrementing) Decrement(Q);
    EXPECT_EQ(Q.GetNewKey(), C.Key);
    EXPECT_EQ(T.Stored(), IntToStr(C.Stored));
    EXPECT_EQ(Q.GetKeyValue(), C.KeyValueAfter);
    EXPECT_FALSE(Q.Active());
    EXPECT_TRUE(Q.Exclusive());
    // Locked and Exclusive stay set although the table is closed again. Locked tells how the last
    // attempt ended, not that a lock is held now.
    EXPECT_TRUE(Q.Locked());
  }
}

TEST(TQuorin, HandlerSeesEachPreviousKeyInTurn) {
  KeyTable T("100");
  TQuorin Q(nullptr);
  T.Point(Q);
  Q.SetReserve(3);
  std::vector<int32_t> Seen;
  Q.SetOnNewKey([&](TObject* Sender) {
    EXPECT_EQ(Sender, &Q);
    Seen.push_back(Q.GetKeyValue());
    Q.SetNewKeyValue(Q.GetKeyValue() - 1);
  });
  EXPECT_EQ(Q.GetNewKey(), 99);
  // Three calls for Reserve 3, where the new value of one call is the key value of the next.
  EXPECT_EQ(Seen, (std::vector<int32_t>{100, 99, 98}));
}

// Once a handler is set, last key plus one is no longer worked out. The new value of a fresh
// component is 0, the handler leaves it so, and 0 is handed out and written over the 100.
TEST(TQuorin, HandlerThatSetsNoValueLeavesThePreviousOne) {
  KeyTable T("100");
  TQuorin Q(nullptr);
  T.Point(Q);
  Q.SetOnNewKey([](TObject*) {});
  EXPECT_EQ(Q.GetNewKey(), 0);
  EXPECT_EQ(T.Stored(), "0");
}

TEST(TQuorin, EmptyTableOrBlankFieldCountsAsZero) {
  for (const std::string Rows : {"", "NULL"}) {
    SCOPED_TRACE(Rows.empty() ? "no record" : "blank field");
    KeyTable T(Rows);
    TQuorin Q(nullptr);
    T.Point(Q);
    // Both cases count from 0. In a table without a record the request also has to add the record
    // that holds the 1.
    EXPECT_EQ(Q.GetNewKey(), 1);
    EXPECT_EQ(T.Stored(), "1");
  }
}

TEST(TQuorin, UsesTheFieldAtFieldNoOfTheFirstRecordOnly) {
  TempDir Dir;
  const auto File = Dir.File("keys.db");
  MakeKeyTable(File, "keys", "Name TEXT, A INTEGER, B SMALLINT", {"'x', 10, 20", "'y', 30, 40"});
  TQuorin Q(nullptr);
  Q.SetDatabaseName(Dir.Name());
  Q.SetTableName("keys");
  // FieldNo counts from 0: Name is 0, A is 1 and B is 2, so the key comes from the 20 and the rest
  // of both records must stay as it was.
  Q.SetFieldNo(2);
  EXPECT_EQ(Q.GetNewKey(), 21);
  EXPECT_EQ(Sql(File, "SELECT * FROM keys ORDER BY rowid;"), "x|10|21\ny|30|40");
}

TEST(TQuorin, ReserveBelowOneIsRefusedFromCodeAndByName) {
  TQuorin Q(nullptr);
  Q.SetReserve(7);
  for (int32_t Bad : {0, -1, INT32_MIN}) {
    try {
      Q.SetReserve(Bad);
      ADD_FAILURE() << "accepted " << Bad;
    } catch (const EQuorinReserve& E) {
      EXPECT_EQ(E.Message(), "QUORIN: Reserve must be 1 or more.");
    }
    // Writing by name goes through the same setter, and its exception passes through setProperty
    // to the caller. The refused value leaves the earlier 7 in place.
    EXPECT_THROW(Q.setProperty("Reserve", Bad), EQuorinReserve);
    EXPECT_EQ(Q.Reserve(), 7);
  }
  Q.SetReserve(1);
  EXPECT_EQ(Q.Reserve(), 1);
  EXPECT_TRUE(Q.setProperty("Reserve", 3));
  EXPECT_EQ(Q.Reserve(), 3);
}

TEST(TQuorin, PropertiesAreWrittenByNameThroughTheSetters) {
  TQuorin Q(nullptr);
  // Negative values are accepted by these setters. A negative MaxRetries just means no timed
  // attempts, while a negative FieldNo fails later, when a key is requested.
  EXPECT_TRUE(Q.setProperty("MaxRetries", QVariant::fromValue<qint16>(-3)));
  EXPECT_TRUE(Q.setProperty("FieldNo", QVariant::fromValue<qint16>(0)));
  EXPECT_TRUE(Q.setProperty("BeepOnLock", true));
  EXPECT_EQ(Q.MaxRetries(), -3);
  EXPECT_TRUE(Q.BeepOnLock());
  Q.SetFieldNo(-1);
  EXPECT_EQ(Q.FieldNo(), -1);
  Q.SetMaxRetries(0);
  EXPECT_EQ(Q.MaxRetries(), 0);
}

// The whole block must fit: 2147483645 + 3 is one more than the largest key, 2147483647, so not
// even the two keys that remain are handed out.
TEST(TQuorin, RefusesToWrapPastTheLargestKey) {
  const struct {
    const char* Stored;
    int32_t Reserve;
    const char* Says;
  } Cases[] = {
      {"2147483645", 3, "the last key 2147483645 leaves no room for 3 more keys"},
      {"2147483647", 1, "the last key 2147483647 leaves no room for 1 more key"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Says);
    KeyTable T(C.Stored);
    TQuorin Q(nullptr);
    T.Point(Q);
    Q.SetReserve(C.Reserve);
    try {
      Q.GetNewKey();
      ADD_FAILURE() << "handed out keys past 2147483647";
    } catch (const EQuorinKeyRange& E) {
      EXPECT_NE(E.Message().find("quorin1.db"), std::string::npos) << E.Message();
      EXPECT_NE(E.Message().find("used up"), std::string::npos) << E.Message();
      EXPECT_TRUE(E.Message().ends_with(C.Says)) << E.Message();
    }
    // The refusal comes before the write, so a smaller block can still be taken afterwards.
    EXPECT_EQ(T.Stored(), C.Stored);
    EXPECT_FALSE(Q.Active());
  }
  KeyTable T("2147483645");
  TQuorin Q(nullptr);
  T.Point(Q);
  // The exact fit: 2147483645 + 2 is 2147483647, so the block is allowed and starts at 2147483646.
  Q.SetReserve(2);
  EXPECT_EQ(Q.GetNewKey(), 2147483646);
}

// In all four cases the table is already locked when the request fails, in the field lookup, in
// the handler or when the value is stored. SMALLINT ends at 32767, which is why 40000 can't be
// stored. The table must be closed, unlocked and still at 5 each time.
TEST(TQuorin, FailuresAfterTheLockReleaseTheTableAndWriteNothing) {
  const struct {
    const char* Label;
    std::function<void(TQuorin&)> Arrange;
  } Cases[] = {
      {"field number outside the table", [](TQuorin& Q) { Q.SetFieldNo(1); }},
      {"negative field number", [](TQuorin& Q) { Q.SetFieldNo(-1); }},
      {"handler raises", [](TQuorin& Q) { Q.SetOnNewKey([](TObject*) { throw Exception("handler failed"); }); }},
      {"value beyond the field's range", [](TQuorin& Q) {
         Q.SetOnNewKey([&Q](TObject*) { Q.SetNewKeyValue(40000); });
       }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Label);
    KeyTable T("5", "LastKey SMALLINT");
    TQuorin Q(nullptr);
    T.Point(Q);
    C.Arrange(Q);
    EXPECT_THROW(Q.GetNewKey(), Exception);
    EXPECT_FALSE(Q.Active());
    EXPECT_EQ(T.Stored(), "5");
    ShellHolder Shell(T.File);  // the lock is free again
  }
}

TEST(TQuorin, FieldNumberOutsideTheTableIsAListError) {
  KeyTable T;
  TQuorin Q(nullptr);
  T.Point(Q);
  Q.SetFieldNo(3);
  // The one field has number 0, so 3 is outside. The exact type matters here, while the test above
  // accepts any Exception.
  EXPECT_THROW(Q.GetNewKey(), EListError);
}

TEST(TQuorin, BusyAttemptBeepsOnlyWhenAsked) {
  KeyTable T;
  ShellHolder Shell(T.File);
  for (bool Beep : {false, true}) {
    TQuorin Q(nullptr);
    T.Point(Q);
    Q.SetBeepOnLock(Beep);
    const uint64_t Before = MessageBeepCount();
    // Called directly, an attempt on a busy table doesn't throw. It returns with Locked false and
    // the table closed, and the caller has to look at Locked.
    Q.TryLockTable();
    EXPECT_FALSE(Q.Locked());
    EXPECT_FALSE(Q.Active());
    EXPECT_TRUE(Q.Exclusive());
    EXPECT_EQ(MessageBeepCount() - Before, Beep ? 1u : 0u);
  }
}

TEST(TQuorin, OtherOpenFailuresPassOnWithoutABeep) {
  TempDir Dir;
  TQuorin Q(nullptr);
  Q.SetDatabaseName(Dir.Name());
  Q.SetBeepOnLock(true);
  // The busy text anywhere but at the start of the message is no busy table.
  Q.SetTableName("Table is busy.db");
  const uint64_t Before = MessageBeepCount();
  EXPECT_THROW(Q.TryLockTable(), EDatabaseError);
  EXPECT_THROW(Q.GetNewKey(), EDatabaseError);
  EXPECT_EQ(MessageBeepCount(), Before);
  EXPECT_FALSE(Q.Locked());
}

TEST(TQuorin, LaterOpensAsAnOrdinaryTableAreExclusive) {
  KeyTable T;
  TQuorin Q(nullptr);
  T.Point(Q);
  Q.GetNewKey();
  // The request left Exclusive set, so this plain Open locks the table as well, and Other can open
  // it only after Close.
  Q.Open();
  EXPECT_EQ(Q.Fields(Q.FieldNo())->FieldName(), "LastKey");
  TTable Other(nullptr);
  Other.SetDatabaseName(T.Dir.Name());
  Other.SetTableName("quorin1.db");
  Other.SetExclusive(true);
  EXPECT_THROW(Other.Open(), EDatabaseError);
  Q.Close();
  Other.Open();
}

TEST(TQuorin, FreeTableTakesOneAttemptAndNoTimer) {
  KeyTable T;
  CountingQuorin Q(nullptr);
  T.Point(Q);
  Q.SetBeepOnLock(true);
  const uint64_t Before = MessageBeepCount();
  EXPECT_EQ(Q.GetNewKey(), 1);
  EXPECT_EQ(Q.Attempts.size(), 1u);
  // TTimer objects would be children of the component, so an empty list shows that the request
  // left none behind.
  EXPECT_TRUE(Q.findChildren<TTimer*>().isEmpty());
  EXPECT_EQ(MessageBeepCount(), Before);
}

TEST(TQuorin, HeldTableMakesMaxRetriesTimedAttemptsThenFails) {
  KeyTable T;
  ShellHolder Shell(T.File);
  CountingQuorin Q(nullptr);
  T.Point(Q);
  Q.SetMaxRetries(3);
  Q.SetBeepOnLock(true);
  const uint64_t Before = MessageBeepCount();
  try {
    Q.GetNewKey();
    ADD_FAILURE() << "got a key from a held table";
  } catch (const EQuorinMaxRetries& E) {
    EXPECT_EQ(E.Message(), "quorin1.db could not be locked.");
  }
  // One immediate attempt and MaxRetries timed ones, 1 + 3 = 4, with a beep for each busy one.
  ASSERT_EQ(Q.Attempts.size(), 4u);
  EXPECT_EQ(MessageBeepCount() - Before, 4u);
  using std::chrono::milliseconds;
  // The first pause is 200 ms and the later ones 100 ms; the limits leave 5 ms for a timer that
  // fires a little early. The upper limit is wide, so that a slow machine doesn't fail the test.
  EXPECT_GE(Q.Attempts[1] - Q.Attempts[0], milliseconds(195));
  for (size_t I = 2; I < Q.Attempts.size(); ++I) {
    EXPECT_GE(Q.Attempts[I] - Q.Attempts[I - 1], milliseconds(95));
    EXPECT_LT(Q.Attempts[I] - Q.Attempts[I - 1], milliseconds(1500));
  }
  EXPECT_FALSE(Q.Active());
  EXPECT_TRUE(Q.findChildren<TTimer*>().isEmpty());
  // Must come before the value is read, as the shell still holds the table.
  Shell.Release();
  EXPECT_EQ(T.Stored(), "0");
}

TEST(TQuorin, WaitEndsWhenTheOtherWorkstationLetsGo) {
  KeyTable T("41");
  auto Shell = std::make_unique<ShellHolder>(T.File);
  CountingQuorin Q(nullptr);
  T.Point(Q);
  int Asked = 0;
  // Counts calls only. MaxRetries is at its default of 10 and the key comes at the second timed
  // attempt, so the handler must not be asked.
  Q.SetOnMaxRetries([&](TObject*, bool&) { ++Asked; });
  Q.BeforeAttempt = [&](int Attempt) {
    if (Attempt == 3) Shell.reset();  // released before the second timed attempt
  };
  EXPECT_EQ(Q.GetNewKey(), 42);
  EXPECT_EQ(Q.Attempts.size(), 3u);
  EXPECT_EQ(Asked, 0);
  EXPECT_EQ(T.Stored(), "42");
}

TEST(TQuorin, KeepTryingStartsAnotherFullWait) {
  KeyTable T;
  ShellHolder Shell(T.File);
  CountingQuorin Q(nullptr);
  T.Point(Q);
  Q.SetMaxRetries(1);
  int Asked = 0;
  Q.SetOnMaxRetries([&](TObject* Sender, bool& KeepTrying) {
    EXPECT_EQ(Sender, &Q);
    EXPECT_FALSE(KeepTrying);
    // KeepTrying comes in as false, so a handler that does nothing ends the request. This one
    // answers true, true, false, which makes three waits of one immediate and one timed attempt: 6
    // attempts.
    KeepTrying = ++Asked < 3;
  });
  EXPECT_THROW(Q.GetNewKey(), EQuorinMaxRetries);
  EXPECT_EQ(Asked, 3);
  ASSERT_EQ(Q.Attempts.size(), 6u);
  for (size_t Wait = 0; Wait < 3; ++Wait)  // each wait: an immediate attempt, then 200 ms
    EXPECT_GE(Q.Attempts[2 * Wait + 1] - Q.Attempts[2 * Wait], std::chrono::milliseconds(195));
}

// With MaxRetries at 0 or below a wait is just its immediate attempt, and the handler is still
// asked. It says yes once, so there are two attempts and two questions.
TEST(TQuorin, NoTimedAttemptsWhenMaxRetriesIsNotPositive) {
  for (int16_t MaxRetries : {0, -1}) {
    KeyTable T;
    ShellHolder Shell(T.File);
    CountingQuorin Q(nullptr);
    T.Point(Q);
    Q.SetMaxRetries(MaxRetries);
    int Asked = 0;
    Q.SetOnMaxRetries([&](TObject*, bool& KeepTrying) { KeepTrying = ++Asked < 2; });
    EXPECT_THROW(Q.GetNewKey(), EQuorinMaxRetries);
    EXPECT_EQ(Q.Attempts.size(), 2u);
    EXPECT_EQ(Asked, 2);
  }
}

TEST(TQuorin, FailedTimedAttemptEndsTheRequestWithItsOwnError) {
  KeyTable T;
  ShellHolder Shell(T.File);
  CountingQuorin Q(nullptr);
  T.Point(Q);
  int Asked = 0;
  Q.SetOnMaxRetries([&](TObject*, bool&) { ++Asked; });
  // Attempt 3 runs from the retry timer, inside the event loop of the wait. Its exception has to
  // reach the caller of GetNewKey with its own message, without further attempts and without a
  // question to the handler.
  Q.BeforeAttempt = [](int Attempt) {
    if (Attempt == 3) throw EDatabaseError("disk went away");
  };
  try {
    Q.GetNewKey();
    ADD_FAILURE() << "the failure was lost";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(E.Message(), "disk went away");
  }
  EXPECT_EQ(Q.Attempts.size(), 3u);
  EXPECT_EQ(Asked, 0);
  EXPECT_TRUE(Q.findChildren<TTimer*>().isEmpty());
}

TEST(TQuorin, RetryTimerThatCannotStartEndsTheRequest) {
  KeyTable T;
  ShellHolder Shell(T.File);
  TQuorin Q(nullptr);
  T.Point(Q);
  TTimer Busy(nullptr);
  Busy.SetOnTimer([](TObject*) {});
  TTimer::SetTimerLimit(1);  // the one timer is taken
  EXPECT_THROW(Q.GetNewKey(), EOutOfResources);
  // The limit belongs to the class and not to one timer, so it has to be put back or it would hold
  // for later tests too. EXPECT_THROW carries on after a failure, so this line is reached in that
  // case as well.
  TTimer::SetTimerLimit(0);
  EXPECT_FALSE(Q.Active());
  EXPECT_TRUE(Q.findChildren<TTimer*>().isEmpty());
}

TEST(TQuorin, OtherEventsRunDuringTheWait) {
  KeyTable T;
  ShellHolder Shell(T.File);
  TQuorin Q(nullptr);
  T.Point(Q);
  Q.SetMaxRetries(1);
  int Ticks = 0;
  QTimer Other;
  QObject::connect(&Other, &QTimer::timeout, [&] { ++Ticks; });
  Other.start(10);
  EXPECT_THROW(Q.GetNewKey(), EQuorinMaxRetries);
  // A wait of 200 ms leaves room for about 20 ticks of 10 ms; 5 is enough to show that events were
  // handled and allows for a slow machine. A wait that blocked the thread would give none.
  EXPECT_GE(Ticks, 5);
}

}  // namespace quorin
