// TQuorin: a table component that hands out unique integer keys to applications on several
// workstations sharing one key table.
//
// The key table's first record holds, in the field at index FieldNo, the last key handed out.
// A request (GetNewKey) locks the table by opening it exclusively, reads the last key, writes
// back the last key of the block it reserves, releases the table and returns the block's first
// key. By default the block is the Reserve keys after the last one; an OnNewKey handler may
// compute each key instead. While another workstation holds the table the request waits under
// a timer: after the immediate attempt up to MaxRetries timed attempts, the first 200 ms later,
// the others 100 to 599 ms apart; then OnMaxRetries may ask for another full wait, else the
// request fails with EQuorinMaxRetries. The wait lets the application handle its events.
//
// Every step is a virtual operation that the component calls through its slot, so a
// descendant can replace any one of them. The component does not guard against a second
// request, or its own destruction, started from an event handler during its wait.
//
// A request needs a QCoreApplication (or QApplication) on its thread's event loop: without
// one, GetNewKey raises EInvalidOperation saying so and touches no table. Each request can be
// traced through the Qt logging category "quorin.request" (debug messages, off by default:
// QT_LOGGING_RULES="quorin.request.debug=true"): its attempts, waits, retries and how long it
// held the table. Every request is also counted in the process's figures of its table
// (Figures.h: QuorinFigures()).
//
// Every name of the component lives in namespace quorin: code written against the bare names
// says `using namespace quorin;` once.
#pragma once

#include "Export.h"
#include "Classes.h"
#include "DB.h"
#include "Exceptions.h"
#include "Figures.h"
#include "Table.h"

#include <QElapsedTimer>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

namespace quorin {

class TTimer;
struct TQuorinCounters;

// The OnMaxRetries event: KeepTrying arrives false; setting it true asks for another wait.
using TQuorinMaxHandler = std::function<void(TObject* Sender, bool& KeepTrying)>;

// The key table stayed locked: "<TableName> could not be locked."
class QUORIN_EXPORT EQuorinMaxRetries : public Exception { using Exception::Exception; };
// "QUORIN: Reserve must be 1 or more."
class QUORIN_EXPORT EQuorinReserve : public Exception { using Exception::Exception; };
// The default computation would pass the largest 32-bit key; nothing was written.
class QUORIN_EXPORT EQuorinKeyRange : public Exception { using Exception::Exception; };

// What a raise found and left: the last key before it, the value it raised to (none: a
// column without values), and the last key after it (Before unless it was below Target).
struct TQuorinRaise {
  int32_t Before = 0;
  std::optional<int32_t> Target;
  int32_t After = 0;
  bool Raised() const { return After != Before; }
};

// The largest key that Field can hold: its MaxValue for an integer field (32767 for a
// smallint, 65535 for a word), else 2147483647.
QUORIN_EXPORT int32_t KeyLimit(const TField& Field);

class QUORIN_EXPORT TQuorin : public TTable {
  Q_OBJECT
  Q_PROPERTY(bool BeepOnLock READ BeepOnLock WRITE SetBeepOnLock)
  Q_PROPERTY(qint16 FieldNo READ FieldNo WRITE SetFieldNo)
  Q_PROPERTY(qint16 MaxRetries READ MaxRetries WRITE SetMaxRetries)
  Q_PROPERTY(qint32 Reserve READ Reserve WRITE SetReserve)
  Q_PROPERTY(TQuorinMaxHandler OnMaxRetries READ OnMaxRetries WRITE SetOnMaxRetries)
  Q_PROPERTY(TNotifyEvent OnNewKey READ OnNewKey WRITE SetOnNewKey)

public:
  // MaxRetries 10, Reserve 1, BeepOnLock false, FieldNo 0, no event assigned, table closed.
  explicit TQuorin(QObject* AOwner);

  bool BeepOnLock() const { return FBeepOnLock; }
  int16_t FieldNo() const { return FFieldNo; }
  int16_t MaxRetries() const { return FMaxRetries; }
  int32_t Reserve() const { return FReserve; }
  const TQuorinMaxHandler& OnMaxRetries() const { return FOnMaxRetries; }
  void SetOnMaxRetries(TQuorinMaxHandler Value) { FOnMaxRetries = std::move(Value); }
  const TNotifyEvent& OnNewKey() const { return FOnNewKey; }
  void SetOnNewKey(TNotifyEvent Value) { FOnNewKey = std::move(Value); }
  // Whether the latest lock attempt opened the key table exclusively.
  bool Locked() const { return FLocked; }

  // The whole request: returns the first key of the reserved block once the new last key is
  // committed. Raises EQuorinMaxRetries when it gives up on a locked table and passes every
  // other failure on; the table is released on every way out.
  virtual int32_t GetNewKey();
  // For OnNewKey handlers: the value that the wanted key follows.
  virtual int32_t GetKeyValue();
  // On the exclusively opened table: reads the last key, computes the block, writes the block's
  // last key back and returns its first. Raises EQuorinKeyRange, writing nothing, when the
  // default computation would pass 2147483647.
  virtual int32_t AllocateKeys();
  // Raises EQuorinMaxRetries.
  virtual void MaxRetriesError();
  // Sets the last key to Value when it is below Value, in one request under the lock (with
  // the same wait for a busy table as GetNewKey), and otherwise changes nothing: a key table
  // is never lowered. For a program to call before its first request, after a restore of an
  // older copy of the table, say. Raises EQuorinKeyRange, touching no table, for a Value below
  // 1, and, writing nothing, for one above what the key field holds (KeyLimit).
  virtual TQuorinRaise RaiseKeyTo(int32_t Value);
  // The same to the highest value of Column in Table, a table of the same database, read
  // under the lock of the raise. SQLite: a table of the key table's own file, else the table
  // of the file Table names in the same directory (orders.db for "orders"), opened read-only.
  // PostgreSQL: in the transaction that raises; "SCHEMA.TABLE" names a schema, a plain name
  // is found on the search path. Names are taken as written (never as SQL). Raises EDatabaseError for a table or
  // column that does not exist or a value that is not an integer, EQuorinKeyRange for a
  // highest value outside 1 to KeyLimit; a column without values changes nothing.
  virtual TQuorinRaise RaiseKeyToMaxOf(const std::string& Table, const std::string& Column);
  // Closes the table after a request, whatever its outcome.
  virtual void ReleaseTable();
  virtual void SetBeepOnLock(bool Value);
  virtual void SetFieldNo(int16_t Value);
  virtual void SetMaxRetries(int16_t Value);
  // For OnNewKey handlers: the key that the handler computed.
  virtual void SetNewKeyValue(int32_t Value);
  // Raises EQuorinReserve for a value below 1, keeping the previous one.
  virtual void SetReserve(int32_t Value);
  // The retry timer's handler: one timed attempt.
  virtual void RetryTimerTick(TObject* Sender);
  // Fires OnMaxRetries and returns its KeepTrying.
  virtual bool DoMaxRetries();
  // One immediate attempt, then, while the table is busy, the timed wait; Locked() tells.
  virtual void LockTable();
  // One attempt to open the key table exclusively. A busy table is no failure: Locked() stays
  // false (after a beep with BeepOnLock). Any other failure passes on.
  virtual void TryLockTable();
  // Closes the table.
  virtual void UnlockTable();

private:
  void TraceWait() const;
  // Locks the table (waiting as a request does), runs Work on it and releases it on every
  // way out.
  void RunLocked(const std::function<void()>& Work);
  TQuorinRaise Raise(const std::function<std::optional<int64_t>()>& Target);
  TQuorinCounters& Counters();

  bool FBeepOnLock = false;
  int16_t FFieldNo = 0;
  int16_t FMaxRetries = 0;
  TQuorinMaxHandler FOnMaxRetries;
  bool FTimerFired = false;
  TNotifyEvent FOnNewKey;
  int32_t FNewKeyValue = 0;
  int32_t FKeyValue = 0;
  int32_t FReserve = 0;
  int16_t FRetryCount = 0;
  bool FLocked = false;
  TTimer* FRetryTimer = nullptr;
  // A timed attempt's failure, carried from the timer's handler to the wait.
  std::exception_ptr FRetryError;
  // For the trace: the request's attempts and time, and how long it held the table.
  int FAttempts = 0;
  QElapsedTimer FRequestTime;
  QElapsedTimer FHeld;
  qint64 FHeldNs = 0;
  // The figures' counters of the table, for the names they were found by.
  TQuorinCounters* FCounters = nullptr;
  std::string FCountedDatabase, FCountedTable;
};

}  // namespace quorin

Q_DECLARE_METATYPE(quorin::TQuorinMaxHandler)
Q_DECLARE_METATYPE(quorin::TNotifyEvent)
