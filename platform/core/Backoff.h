// The waits of a client that keeps trying to reach a database server that was not there for
// its request (IsServerUnavailable in the table seam, TableEngine.h): a failover takes from a second to half
// a minute, and a client that comes back soon after it is served soon. The first wait is
// 10 ms, each next one twice as long up to 250 ms, each cut by up to a half at random so
// that workstations that lost the server together do not all come back in step.
#pragma once

#include <chrono>
#include <random>

namespace quorin {

class TBackoff {
public:
  // Gives up once Bound has passed since the first failure after the last Reset.
  explicit TBackoff(std::chrono::milliseconds Bound);

  // Sleeps before the next attempt; false, at once, when the next attempt would begin after
  // the bound.
  bool Wait();
  // A request succeeded: the next failure starts the count again.
  void Reset() { FFailing = false; }

private:
  std::chrono::milliseconds FBound;
  bool FFailing = false;
  std::chrono::steady_clock::time_point FSince;
  std::chrono::milliseconds FNext{};
  std::minstd_rand FRandom;
};

}  // namespace quorin
