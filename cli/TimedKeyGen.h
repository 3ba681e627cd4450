// The key generator of a client run that must be over by a time (--keep-trying with its
// --timeout): its waits for a busy table end by then, and every wait on a server too
// (RequestDeadline.h). A table that stays busy past a full round of timed attempts is left
// on that server: the next round starts on the next host of the alias, where it names
// several, since a primary that has been replaced can keep its table locked for ever.
#pragma once

#include "RequestDeadline.h"
#include "quorin/Quorin.h"

namespace quorin {

// The time of the run ran out while the table was busy; the request handed nothing out.
class ERunOutOfTime : public Exception {
  using Exception::Exception;
};

class TTimedKeyGen : public TQuorin {
public:
  TTimedKeyGen(TRequestClock::time_point End, int32_t Seconds);

protected:
  // Raises ERunOutOfTime when the table is busy and the next timed attempt would come after
  // the end.
  void TryLockTable() override;
  // Asks OnMaxRetries; when it keeps trying, the next attempt starts on another server.
  bool DoMaxRetries() override;

private:
  TRequestClock::time_point FEnd;
  int32_t FSeconds;  // for the message
};

}  // namespace quorin
