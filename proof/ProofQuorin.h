// TProofQuorin: a TQuorin that tells which step of a request it is in and can linger in the
// two steps where a crash matters most, so that a killer reaches them often and on purpose:
// while it holds the key table before posting (AllocateKeys) and after posting, before the
// commit that releases the table (UnlockTable, which ReleaseTable calls only when locked).
// The posted step begins once the allocation's Post has returned.
// It changes nothing else: the keys, the writes and the retries are the component's own.
#pragma once

#include "PhaseBoard.h"
#include "quorin/Quorin.h"

#include <functional>
#include <random>

namespace quorin {

struct TPausePlan {
  int Percent = 0;  // how often a step lingers, 0 to 100
  int MaxMs = 0;    // the longest linger, in milliseconds; each is 1..MaxMs at random
  uint32_t Seed = 1;
};

class TProofQuorin : public TQuorin {
public:
  // Report is called with each phase as the request enters it; it may be empty.
  TProofQuorin(QObject* AOwner, TPausePlan Plan, std::function<void(TPhase)> Report);

  int32_t AllocateKeys() override;
  void UnlockTable() override;

private:
  void Enter(TPhase Phase);
  void MaybeLinger();

  TPausePlan FPlan;
  std::function<void(TPhase)> FReport;
  bool FPosted = false;  // the allocation has posted; its release is to come
  std::mt19937 FRandom;
};

}  // namespace quorin
