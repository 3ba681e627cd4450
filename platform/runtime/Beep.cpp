/*
 * Counts every beep request atomically, then sounds it if a window system is set.
 */
#include "Beep.h"

#include "WindowSystem.h"

#include <atomic>

namespace quorin {

namespace {
std::atomic<uint64_t> Beeps{0};
}

void MessageBeep(unsigned /*Type*/) {
  ++Beeps;
  if (TWindowSystem* System = WindowSystem()) System->Beep();
}

uint64_t MessageBeepCount() { return Beeps; }

}  // namespace quorin
