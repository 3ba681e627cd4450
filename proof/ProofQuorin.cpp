/*
 * Wraps the inherited allocation and unlock steps with phase reports and random pauses.
 * AllocateKeys sets a flag once the base call returns, and the next UnlockTable consumes it, so an
 * allocation that throws leaves no pause behind.
 */
#include "ProofQuorin.h"

#include <chrono>
#include <thread>
#include <utility>

namespace quorin {

TProofQuorin::TProofQuorin(QObject* AOwner, TPausePlan Plan, std::function<void(TPhase)> Report)
    : TQuorin(AOwner), FPlan(Plan), FReport(std::move(Report)), FRandom(Plan.Seed) {}

int32_t TProofQuorin::AllocateKeys() {
  Enter(TPhase::Holding);
  MaybeLinger();
  const int32_t First = TQuorin::AllocateKeys();
  FPosted = true;
  Enter(TPhase::Posted);
  return First;
}

// Also reached from a failed request's cleanup, which has posted nothing: no linger there.
void TProofQuorin::UnlockTable() {
  if (std::exchange(FPosted, false)) MaybeLinger();
  TQuorin::UnlockTable();
}

void TProofQuorin::Enter(TPhase Phase) {
  if (FReport) FReport(Phase);
}

void TProofQuorin::MaybeLinger() {
  if (FPlan.Percent <= 0 || FPlan.MaxMs <= 0) return;
  // With Percent 10, draws 1..10 linger and 11..100 return.
  if (std::uniform_int_distribution<int>(1, 100)(FRandom) > FPlan.Percent) return;
  const int Ms = std::uniform_int_distribution<int>(1, FPlan.MaxMs)(FRandom);
  std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

}  // namespace quorin
