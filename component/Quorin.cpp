/*
 * Hands out blocks of keys, or raises the last key, by opening the key table exclusively, changing
 * one field of its first record and closing it. GetNewKey and Raise pass their work to RunLocked,
 * which gets the table through LockTable, runs the work while it is held and releases it on
 * success and failure alike. LockTable tries once at once and then under a timer. FLocked,
 * FRetryCount and FTimerFired carry the outcome of a timer tick back to the waiting loop.
 */
#include "quorin/Quorin.h"

#include "Application.h"
#include "Beep.h"
#include "QuorinCounters.h"
#include "Random.h"
#include "RequestTrace.h"
#include "SysUtils.h"
#include "TableEngine.h"
#include "Timer.h"

#include <QCoreApplication>
#include <limits>
#include <memory>
#include <utility>

namespace quorin {

namespace {

constexpr uint16_t FirstRetryDelay = 200;  // milliseconds
// LongestRetryGap in TimedKeyGen.cpp, 600 ms, is the sum of this spread and the shortest delay, so
// a change here needs one there.
constexpr int32_t RetryDelaySpread = 500;
constexpr uint16_t ShortestRetryDelay = 100;

}  // namespace

TQuorin::TQuorin(QObject* AOwner) : TTable(AOwner) {
  SetMaxRetries(10);
  SetReserve(1);
}

int32_t KeyLimit(const TField& Field) {
  const auto* Integer = dynamic_cast<const TIntegerField*>(&Field);
  return Integer ? Integer->MaxValue() : std::numeric_limits<int32_t>::max();
}

int32_t TQuorin::GetNewKey() {
  TQuorinCounters& Count = Counters();
  TQuorinCounters::Add(Count.Requests);
  int32_t Result = 0;
  FAttempts = 0;
  FRequestTime.start();
  try {
    RunLocked([&] { Result = AllocateKeys(); });
  } catch (const std::exception& E) {
    TQuorinCounters::Add(Count.Failures);
    if (IsServerUnavailable(E)) TQuorinCounters::Add(Count.Reconnects);
    qCDebug(RequestTrace, "%s: the request failed after %lld ms: %s", TableName().c_str(),
            static_cast<long long>(FRequestTime.elapsed()), E.what());
    throw;
  } catch (...) {
    TQuorinCounters::Add(Count.Failures);
    throw;
  }
  TQuorinCounters::Add(Count.Keys, static_cast<uint64_t>(FReserve));
  qCDebug(RequestTrace, "%s: keys %d to %d after %d attempt(s) and %lld ms; the table was held for %.3f ms",
          TableName().c_str(), Result, FNewKeyValue, FAttempts, static_cast<long long>(FRequestTime.elapsed()),
          static_cast<double>(FHeldNs) / 1e6);
  return Result;
}

void TQuorin::RunLocked(const std::function<void()>& Work) {
  // Qt's logging reads its configuration files at the first use of a category: before the
  // table is held, not while (a process's first request held it 0.2 ms longer).
  RequestTrace().isDebugEnabled();
  try {
    // A round that ends without the table asks DoMaxRetries whether to start another. Work runs
    // once at most, since holding the table also ends the loop.
    do {
      LockTable();
      if (FLocked) Work();
      else if (!DoMaxRetries()) MaxRetriesError();
    } while (!FLocked);
  } catch (...) {
    // The failure is the one to report; the release closes the table anyway.
    try { ReleaseTable(); } catch (...) {}
    throw;
  }
  ReleaseTable();
}

TQuorinRaise TQuorin::RaiseKeyTo(int32_t Value) {
  if (Value < 1)
    throw EQuorinKeyRange("Cannot raise the last key of " + TableName() + " to " + IntToStr(Value) +
                          ": keys are 1 or more. Nothing was written");
  return Raise([Value] { return std::optional<int64_t>(Value); });
}

TQuorinRaise TQuorin::RaiseKeyToMaxOf(const std::string& Table, const std::string& Column) {
  return Raise([&] { return HighestOf(Table, Column); });
}

TQuorinRaise TQuorin::Raise(const std::function<std::optional<int64_t>()>& Target) {
  TQuorinRaise Result;
  FAttempts = 0;
  RunLocked([&] {
    First();
    TField* Key = Fields(FFieldNo);
    // Both start at the stored key, so an early return below reports no change.
    Result.Before = Result.After = Key->AsInteger();
    // The target is found while the table is held, so no key can be handed out between reading the
    // column and writing the last key.
    const std::optional<int64_t> Wanted = Target();
    if (!Wanted) return;
    const int32_t Limit = KeyLimit(*Key);
    if (*Wanted < 1 || *Wanted > Limit)
      throw EQuorinKeyRange("Cannot raise the last key of " + TableName() + " to " + std::to_string(*Wanted) +
                            ": its field " + Key->FieldName() + " holds keys 1 to " + IntToStr(Limit) +
                            ". Nothing was written");
    Result.Target = static_cast<int32_t>(*Wanted);
    // An equal value is not written either: a last key of 10 with a target of 10 stays as it is.
    if (*Wanted <= Result.Before) return;
    Edit();
    Key->SetAsInteger(static_cast<int32_t>(*Wanted));
    Post();
    Result.After = static_cast<int32_t>(*Wanted);
  });
  qCDebug(RequestTrace, "%s: the last key %s %d", TableName().c_str(), Result.Raised() ? "raised from" : "left at",
          Result.Before);
  return Result;
}

TQuorinCounters& TQuorin::Counters() {
  // The counters are looked up again only after the database or the table name has changed.
  if (!FCounters || FCountedDatabase != DatabaseName() || FCountedTable != TableName()) {
    FCountedDatabase = DatabaseName();
    FCountedTable = TableName();
    FCounters = &CountersFor(FCountedDatabase, FCountedTable, [this] { return Location(); });
  }
  return *FCounters;
}

int32_t TQuorin::GetKeyValue() { return FKeyValue; }

int32_t TQuorin::AllocateKeys() {
  First();
  FKeyValue = Fields(FFieldNo)->AsInteger();
  int32_t Result;
  if (FOnNewKey) {
    FOnNewKey(this);
    Result = FNewKeyValue;
    const int32_t Repeats = FReserve - 1;
    // The handler runs FReserve times in all, each time with the key it gave before as FKeyValue.
    // The first key is returned and the last one is stored.
    for (int32_t I = 1; I <= Repeats; ++I) {
      FKeyValue = FNewKeyValue;
      FOnNewKey(this);
    }
  } else {
    // A wrapped sum would hand out keys below all those handed out so far.
    if (FKeyValue > std::numeric_limits<int32_t>::max() - FReserve)
      throw EQuorinKeyRange("The key range of " + TableName() + " is used up: the last key " +
                            IntToStr(FKeyValue) + " leaves no room for " + IntToStr(FReserve) +
                            (FReserve == 1 ? " more key" : " more keys"));
    // With a last key of 10 and a Reserve of 5, 11 is returned and 15 stored. The highest last key
    // accepted for that Reserve is 2147483642, whose block ends at 2147483647.
    Result = FKeyValue + 1;
    FNewKeyValue = FKeyValue + FReserve;
  }
  // An OnNewKey handler gets this object and may have moved it to another record.
  First();
  Edit();
  Fields(FFieldNo)->SetAsInteger(FNewKeyValue);
  Post();
  return Result;
}

void TQuorin::MaxRetriesError() { throw EQuorinMaxRetries(TableName() + " could not be locked."); }

void TQuorin::ReleaseTable() {
  if (FLocked) UnlockTable();
  Close();
  // FHeld is valid only after a successful open, so failed attempts add no hold, and invalidating
  // it keeps one hold from being counted twice.
  if (FHeld.isValid()) {
    FHeldNs = FHeld.nsecsElapsed();
    FHeld.invalidate();
    Counters().AddHold(static_cast<uint64_t>(FHeldNs));
  }
}

void TQuorin::SetBeepOnLock(bool Value) { FBeepOnLock = Value; }

void TQuorin::SetFieldNo(int16_t Value) { FFieldNo = Value; }

void TQuorin::SetMaxRetries(int16_t Value) { FMaxRetries = Value; }

void TQuorin::SetNewKeyValue(int32_t Value) { FNewKeyValue = Value; }

void TQuorin::SetReserve(int32_t Value) {
  if (Value < 1) throw EQuorinReserve("QUORIN: Reserve must be 1 or more.");
  FReserve = Value;
}

void TQuorin::RetryTimerTick(TObject* /*Sender*/) {
  FRetryTimer->SetEnabled(false);
  TQuorinCounters::Add(Counters().Retries);
  TryLockTable();
  ++FRetryCount;
  // Asks the waiting loop to arm the timer again. It stays false once the table is held or the
  // attempts are used up, as after the tenth of 10.
  FTimerFired = !FLocked && FRetryCount < FMaxRetries;
}

bool TQuorin::DoMaxRetries() {
  bool KeepTrying = false;
  TQuorinCounters::Add(Counters().MaxRetries);
  if (FOnMaxRetries) FOnMaxRetries(this, KeepTrying);
  qCDebug(RequestTrace, "%s: still busy after %d timed attempt(s); OnMaxRetries %s", TableName().c_str(),
          static_cast<int>(FRetryCount), KeepTrying ? "asks for another wait" : "gives up");
  return KeepTrying;
}

void TQuorin::LockTable() {
  // Qt's timers, which the wait stands on, would only warn and fail without one.
  if (!QCoreApplication::instance())
    throw EInvalidOperation("TQuorin needs a QCoreApplication (or QApplication): create one before the first "
                            "GetNewKey, since a request waits for a busy table under a timer of its event loop");
  FLocked = false;
  // This attempt does not count towards FMaxRetries: a setting of 10 allows up to 11 attempts in a
  // round, and 0 leaves just this one.
  TryLockTable();
  if (FLocked) return;

  TQuorinCounters& Count = Counters();
  TQuorinCounters::Add(Count.Waits);
  // Adds the waiting time in its destructor, so a wait that ends in an exception is counted too.
  struct CountWait {
    TQuorinCounters& Count;
    QElapsedTimer Since;
    ~CountWait() { TQuorinCounters::Add(Count.WaitNs, static_cast<uint64_t>(Since.nsecsElapsed())); }
  } Waiting{Count, {}};
  Waiting.Since.start();
  const std::unique_ptr<TTimer> Timer(new TTimer(this));
  FRetryTimer = Timer.get();
  // Declared after Timer and so destroyed before it: FRetryTimer is cleared before the timer it
  // points to is deleted.
  struct ForgetTimer {
    TTimer*& Timer;
    ~ForgetTimer() { Timer = nullptr; }
  } Forget{FRetryTimer};

  FRetryError = nullptr;
  FRetryTimer->SetEnabled(false);
  // An exception must not pass through Qt's event loop, so a tick stores it and the loop below
  // throws it again once HandleMessage has returned.
  FRetryTimer->SetOnTimer([this](TObject* Sender) {
    try {
      RetryTimerTick(Sender);
    } catch (...) {
      FRetryError = std::current_exception();
    }
  });
  FRetryTimer->SetInterval(FirstRetryDelay);
  FRetryTimer->SetEnabled(true);
  FRetryCount = 0;
  TraceWait();
  while (!FLocked && FRetryCount < FMaxRetries) {
    FTimerFired = false;
    // The timer is armed here, so waiting for the next event cannot wait for ever.
    Application->HandleMessage();
    if (FRetryError) std::rethrow_exception(std::exchange(FRetryError, nullptr));
    if (FTimerFired) {
      FTimerFired = false;
      // A random delay keeps several waiting processes from trying again in step.
      FRetryTimer->SetInterval(static_cast<uint16_t>(Random(RetryDelaySpread) + ShortestRetryDelay));
      FRetryTimer->SetEnabled(true);
      TraceWait();
    }
  }
}

void TQuorin::TryLockTable() {
  FLocked = false;
  Close();
  SetExclusive(true);
  ++FAttempts;
  try {
    Open();
    FLocked = true;
    FHeld.start();
    qCDebug(RequestTrace, "%s: attempt %d: locked", TableName().c_str(), FAttempts);
  } catch (const EDBEngineError& E) {
    // Only a busy table counts as a failed attempt to be repeated; another engine error ends the
    // request.
    if (!IsTableBusy(E)) throw;
    TQuorinCounters::Add(Counters().BusyAttempts);
    qCDebug(RequestTrace, "%s: attempt %d: busy", TableName().c_str(), FAttempts);
    if (FBeepOnLock) MessageBeep(0);
  }
}

void TQuorin::TraceWait() const {
  qCDebug(RequestTrace, "%s: waiting %d ms for timed attempt %d of %d", TableName().c_str(),
          static_cast<int>(FRetryTimer->Interval()), FRetryCount + 1, static_cast<int>(FMaxRetries));
}

void TQuorin::UnlockTable() { Close(); }

}  // namespace quorin
