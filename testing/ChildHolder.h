// A child process holding a directory's key table quorin1 exclusively, as another
// workstation would: it has the table once the constructor returns, and lets go after
// HoldFor, or never (negative HoldFor) until it is killed.
#pragma once

#include "TempDir.h"

#include <sys/types.h>

#include <chrono>

namespace quorin {

class ChildHolder {
public:
  ChildHolder(const TempDir& Dir, std::chrono::milliseconds HoldFor);
  ~ChildHolder() { Kill(); }
  ChildHolder(const ChildHolder&) = delete;
  ChildHolder& operator=(const ChildHolder&) = delete;

  void Kill();

private:
  pid_t FChild = -1;
};

}  // namespace quorin
