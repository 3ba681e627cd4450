/*
 * Maps a file into memory as shared bytes, so that a phase stored by one process can be read by
 * another without a system call. The creating side sizes and zeroes the file; other sides map what
 * is already there, so creation must come first.
 */
#include "PhaseBoard.h"

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace quorin {

const char* PhaseName(TPhase Phase) {
  switch (Phase) {
    case TPhase::Idle: return "idle";
    case TPhase::Requesting: return "requesting";
    case TPhase::Holding: return "holding";
    case TPhase::Posted: return "posted";
    case TPhase::Committed: return "committed";
  }
  // Get casts whatever byte it finds, so a value that matches no enumerator ends up here.
  return "unknown";
}

TPhaseBoard::TPhaseBoard(const std::string& File, int Slots, bool Create) : FSlots(Slots) {
  const auto Fail = [&File](const char* What) {
    throw std::runtime_error(std::string(What) + " " + File + ": " + std::strerror(errno));
  };
  const int Fd = open(File.c_str(), O_RDWR | (Create ? O_CREAT | O_TRUNC : 0), 0600);
  if (Fd < 0) Fail("cannot open the phase board");
  // Growing the just truncated file fills it with zero bytes, and zero is Idle. Touching a mapped
  // page beyond the file's end would raise SIGBUS.
  if (Create && ftruncate(Fd, Slots) != 0) {
    close(Fd);
    Fail("cannot size the phase board");
  }
  void* Memory = mmap(nullptr, static_cast<size_t>(Slots), PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
  // The mapping outlives its descriptor, so only the destructor's munmap is left to do.
  close(Fd);
  if (Memory == MAP_FAILED) Fail("cannot map the phase board");
  FBytes = static_cast<uint8_t*>(Memory);
}

TPhaseBoard::~TPhaseBoard() { munmap(FBytes, static_cast<size_t>(FSlots)); }

void TPhaseBoard::Set(int Slot, TPhase Phase) {
  assert(Slot >= 0 && Slot < FSlots && "a slot outside the board");
  std::atomic_ref<uint8_t>(FBytes[Slot]).store(static_cast<uint8_t>(Phase), std::memory_order_relaxed);
}

TPhase TPhaseBoard::Get(int Slot) const {
  assert(Slot >= 0 && Slot < FSlots && "a slot outside the board");
  return static_cast<TPhase>(std::atomic_ref<uint8_t>(FBytes[Slot]).load(std::memory_order_relaxed));
}

}  // namespace quorin
