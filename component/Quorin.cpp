#include "quorin/Quorin.h"

#include "Application.h"
#include "Beep.h"
#include "Random.h"
#include "SysUtils.h"
#include "Timer.h"

#include <limits>
#include <memory>
#include <utility>

namespace {

constexpr uint16_t FirstRetryDelay = 200;  // milliseconds
constexpr int32_t RetryDelaySpread = 500;
constexpr uint16_t ShortestRetryDelay = 100;

}  // namespace

TQuorin::TQuorin(QObject* AOwner) : TTable(AOwner) {
  SetMaxRetries(10);
  SetReserve(1);
}

int32_t TQuorin::GetNewKey() {
  int32_t Result = 0;
  try {
    do {
      LockTable();
      if (FLocked) Result = AllocateKeys();
      else if (!DoMaxRetries()) MaxRetriesError();
    } while (!FLocked);
  } catch (...) {
    // The request's own failure is the one to report; the release closes the table anyway.
    try { ReleaseTable(); } catch (...) {}
    throw;
  }
  ReleaseTable();
  return Result;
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
    Result = FKeyValue + 1;
    FNewKeyValue = FKeyValue + FReserve;
  }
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
  TryLockTable();
  ++FRetryCount;
  FTimerFired = !FLocked && FRetryCount < FMaxRetries;
}

bool TQuorin::DoMaxRetries() {
  bool KeepTrying = false;
  if (FOnMaxRetries) FOnMaxRetries(this, KeepTrying);
  return KeepTrying;
}

void TQuorin::LockTable() {
  FLocked = false;
  TryLockTable();
  if (FLocked) return;

  const std::unique_ptr<TTimer> Timer(new TTimer(this));
  FRetryTimer = Timer.get();
  struct ForgetTimer {
    TTimer*& Timer;
    ~ForgetTimer() { Timer = nullptr; }
  } Forget{FRetryTimer};

  FRetryError = nullptr;
  FRetryTimer->SetEnabled(false);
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
  while (!FLocked && FRetryCount < FMaxRetries) {
    FTimerFired = false;
    // The timer is armed here, so waiting for the next event cannot wait for ever.
    Application->HandleMessage();
    if (FRetryError) std::rethrow_exception(std::exchange(FRetryError, nullptr));
    if (FTimerFired) {
      FTimerFired = false;
      FRetryTimer->SetInterval(static_cast<uint16_t>(Random(RetryDelaySpread) + ShortestRetryDelay));
      FRetryTimer->SetEnabled(true);
    }
  }
}

void TQuorin::TryLockTable() {
  FLocked = false;
  Close();
  SetExclusive(true);
  try {
    Open();
    FLocked = true;
  } catch (const EDBEngineError& E) {
    if (!IsTableBusy(E)) throw;
    if (FBeepOnLock) MessageBeep(0);
  }
}

void TQuorin::UnlockTable() { Close(); }
