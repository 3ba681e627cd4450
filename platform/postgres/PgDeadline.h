// The bound of every wait on a PostgreSQL server: the connect, each pipeline of statements,
// the commit. A server that stops answering (its process stopped, its host gone without a
// word) fails the request at the deadline instead of hanging it. The bound is the
// environment's QUORIN_PG_TIMEOUT, in seconds (a fraction allowed), 5 when unset, or the
// program's end for its requests (RequestDeadline.h) when that comes sooner.
#pragma once

#include "quorin/DBEngine.h"
#include "DatabaseLocation.h"

#include <chrono>
#include <string>

namespace quorin {

namespace pg {

class Deadline {
public:
  // From now on, by QUORIN_PG_TIMEOUT, and Extra on top (a wait that the server bounds
  // itself, such as the busy wait for a lock). Raises EDBEngineError for a value that is not
  // a number of seconds above 0 (and at most a day).
  explicit Deadline(const TTableLocation& Where, std::chrono::milliseconds Extra = {});

  // Waits until Socket is ready for Events (as poll takes them); false once the deadline has
  // passed. A socket that failed counts as ready: libpq tells what happened.
  bool Wait(int Socket, short Events) const;

  // This deadline, or Span from now when that comes sooner (a Span of 0: this one).
  Deadline Within(std::chrono::milliseconds Span) const;
  bool Passed() const { return std::chrono::steady_clock::now() >= FEnd; }

  // "The database server did not answer within 5 s." (or "... within the time the program
  // left its requests.") and which table it was about.
  EDBEngineError Missed(const TTableLocation& Where) const;

private:
  std::string FSetting;  // as given, for the message
  bool FProgramsEnd = false;  // the program's end came before the setting's
  std::chrono::steady_clock::time_point FEnd;
};

}  // namespace pg

}  // namespace quorin
