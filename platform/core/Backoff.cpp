#include "Backoff.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

namespace quorin {

namespace {

constexpr std::chrono::milliseconds First{10}, Longest{250};

}  // namespace

TBackoff::TBackoff(std::chrono::milliseconds Bound)
    : FBound(Bound),
      FRandom(static_cast<std::minstd_rand::result_type>(getpid()) ^
              static_cast<std::minstd_rand::result_type>(std::chrono::steady_clock::now().time_since_epoch().count())) {}

bool TBackoff::Wait() {
  const auto Now = std::chrono::steady_clock::now();
  if (!FFailing) {
    FFailing = true;
    FSince = Now;
    FNext = First;
  }
  const auto Cut = std::uniform_int_distribution<long>(0, FNext.count() / 2)(FRandom);
  const std::chrono::milliseconds Sleep = FNext - std::chrono::milliseconds(Cut);
  if (Now + Sleep - FSince > FBound) return false;
  std::this_thread::sleep_for(Sleep);
  FNext = std::min(FNext * 2, Longest);
  return true;
}

}  // namespace quorin
