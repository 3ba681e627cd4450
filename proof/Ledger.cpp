#include "Ledger.h"

#include <algorithm>
#include <cassert>

namespace quorin {

void TLedger::Add(TBlock Block) {
  assert(Block.Size >= 1 && "a block holds at least one key");
  FBlocks.push_back(Block);
}

TVerdict TLedger::Check(int64_t Start, int64_t LastKey) const {
  std::vector<TBlock> Sorted = FBlocks;
  std::sort(Sorted.begin(), Sorted.end(),
            [](const TBlock& A, const TBlock& B) { return A.First < B.First; });
  TVerdict V;
  V.Blocks = static_cast<int64_t>(Sorted.size());
  V.Highest = Start;
  // One sweep in order of first key: Covered is the highest key held so far, Counted the
  // highest key already counted as duplicated, so that a key in three blocks counts once.
  int64_t Covered = INT64_MIN, Counted = INT64_MIN;
  int64_t HeldInRange = 0;  // distinct acknowledged keys in Start+1..LastKey
  for (const TBlock& B : Sorted) {
    const int64_t Last = B.First + B.Size - 1;
    V.Acknowledged += B.Size;
    V.Highest = std::max(V.Highest, Last);
    const int64_t DuplicateFrom = std::max(B.First, Counted + 1);
    const int64_t DuplicateTo = std::min(Last, Covered);
    if (DuplicateTo >= DuplicateFrom) {
      V.Duplicated += DuplicateTo - DuplicateFrom + 1;
      Counted = DuplicateTo;
    }
    // The part of this block that no earlier block held: new distinct keys.
    const int64_t NewFrom = std::max(B.First, Covered + 1);
    if (Last >= NewFrom) {
      V.Lost += std::max<int64_t>(0, Last - std::max(NewFrom, LastKey + 1) + 1);
      const int64_t InFrom = std::max(NewFrom, Start + 1), InTo = std::min(Last, LastKey);
      if (InTo >= InFrom) HeldInRange += InTo - InFrom + 1;
    }
    Covered = std::max(Covered, Last);
  }
  V.Unacknowledged = std::max<int64_t>(0, LastKey - Start) - HeldInRange;
  return V;
}

}  // namespace quorin
