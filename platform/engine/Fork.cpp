#include "Fork.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace quorin {

namespace {

// One slot per engine; pthread_atfork cannot be undone, so a slot is marked gone instead.
struct TSlot {
  std::atomic<bool> Alive{false};
  pthread_t Thread{};
  void (*Action)() = nullptr;
};

constexpr int SlotCount = 4;
TSlot Slots[SlotCount];
std::atomic<int> Used{0};

void Prepare() {
  for (int I = 0; I < Used; ++I)
    if (Slots[I].Alive && pthread_equal(pthread_self(), Slots[I].Thread)) Slots[I].Action();
}

std::atomic<pid_t> Current{0};

void Renew() { Current = getpid(); }

}  // namespace

pid_t ThisProcess() {
  static const bool Kept = [] {
    pthread_atfork(nullptr, nullptr, Renew);
    Renew();
    return true;
  }();
  (void)Kept;
  return Current.load(std::memory_order_relaxed);
}

TBeforeForks::TBeforeForks(void (*Action)()) : FSlot(Used++) {
  // More than one per engine is a mistake of this code, not a condition to handle.
  if (FSlot >= SlotCount) std::abort();
  static std::once_flag Registered;
  std::call_once(Registered, [] { pthread_atfork(Prepare, nullptr, nullptr); });
  Slots[FSlot].Thread = pthread_self();
  Slots[FSlot].Action = Action;
  Slots[FSlot].Alive = true;
}

TBeforeForks::~TBeforeForks() { Slots[FSlot].Alive = false; }

}  // namespace quorin
