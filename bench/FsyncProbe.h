// The machine's own floor for one durable request: a 4 KiB write in place followed by fsync,
// on a file of its own in the directory that holds the key tables.
#pragma once

#include <filesystem>

class TFsyncProbe {
public:
  // Creates (or replaces) File holding one 4 KiB block, synced. Throws std::system_error.
  explicit TFsyncProbe(std::filesystem::path File);
  // Closes and removes the file.
  ~TFsyncProbe();
  TFsyncProbe(const TFsyncProbe&) = delete;
  TFsyncProbe& operator=(const TFsyncProbe&) = delete;

  // Rewrites the block and waits for fsync. Throws std::system_error.
  void WriteAndSync();

private:
  std::filesystem::path FFile;
  int FFd = -1;
  unsigned char FBlock[4096] = {};
};
