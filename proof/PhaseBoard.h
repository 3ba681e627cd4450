// The phase board: one byte per worker slot in a shared file, where each worker posts the
// step of its request that it is in, so that the harness can aim a kill at a worker that
// holds the key table or that has posted and not yet committed. A post is a single relaxed
// byte store; a reader may see a phase that has just ended, so a kill aimed by it lands in
// that phase most of the time, not always. Nothing else is shared through the board.
#pragma once

#include <cstdint>
#include <string>

namespace quorin {

enum class TPhase : uint8_t {
  Idle,        // between requests, or starting up
  Requesting,  // in GetNewKey, before the table is locked (attempts and waits)
  Holding,     // the table is locked; the allocation has not yet posted
  Posted,      // the new last key is posted; the commit that releases the table is to come
  Committed,   // GetNewKey has returned; the block is not yet printed
};

const char* PhaseName(TPhase Phase);

class TPhaseBoard {
public:
  // Maps File, which holds one byte per slot. Create makes it (Slots bytes, all Idle) or
  // resets it; otherwise it must exist with at least Slots bytes. Raises std::runtime_error.
  TPhaseBoard(const std::string& File, int Slots, bool Create);
  ~TPhaseBoard();
  TPhaseBoard(const TPhaseBoard&) = delete;
  TPhaseBoard& operator=(const TPhaseBoard&) = delete;

  // REQUIRES 0 <= Slot < Slots.
  void Set(int Slot, TPhase Phase);
  TPhase Get(int Slot) const;

private:
  uint8_t* FBytes = nullptr;
  int FSlots = 0;
};

}  // namespace quorin
