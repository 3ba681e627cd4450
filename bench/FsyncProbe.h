// The machine's own floor for one durable request, on a file of its own in the directory that
// holds the key tables: a 4 KiB write in place followed by fsync, or by fdatasync (SQLite's
// sync on Linux, which leaves out the times of the file); and, for reference, what
// one WAL commit of one page writes and syncs (a 24-byte frame header and a 4 KiB page, at
// the offsets SQLite's WAL uses, so that each frame straddles two disk blocks).
#pragma once

#include <filesystem>

namespace quorin {

class TFsyncProbe {
public:
  // Creates (or replaces) File holding the space of WalFrames frames, synced. Throws
  // std::system_error.
  explicit TFsyncProbe(std::filesystem::path File);
  // Closes and removes the file.
  ~TFsyncProbe();
  TFsyncProbe(const TFsyncProbe&) = delete;
  TFsyncProbe& operator=(const TFsyncProbe&) = delete;

  // Rewrites the first 4 KiB block and waits for fsync. Throws std::system_error.
  void WriteAndSync();
  // The same with fdatasync. Throws std::system_error.
  void WriteAndDatasync();
  // Writes the next frame (header, then page, as SQLite does) in place and waits for
  // fdatasync (SQLite's sync on Linux). Throws std::system_error.
  void WriteFrameAndSync();

  static constexpr int WalFrames = 1000;  // SQLite's default checkpoint interval

private:
  void Write(const void* Data, size_t Size, off_t Offset);

  std::filesystem::path FFile;
  int FFd = -1;
  int FNextFrame = 0;
  unsigned char FBlock[4096] = {};
};

}  // namespace quorin
