#include "FsyncProbe.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace quorin {

namespace {

constexpr off_t WalHeaderSize = 32;
constexpr off_t FrameHeaderSize = 24;
constexpr off_t FrameSize = FrameHeaderSize + 4096;

[[noreturn]] void Fail(const char* What) { throw std::system_error(errno, std::generic_category(), What); }

}  // namespace

TFsyncProbe::TFsyncProbe(std::filesystem::path File) : FFile(std::move(File)) {
  FFd = open(FFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (FFd < 0) Fail("open fsync probe");
  // The space is written once, as a WAL that has wrapped is, so that no write grows the file.
  for (int I = 0; I < WalFrames; ++I) Write(FBlock, FrameSize - FrameHeaderSize, WalHeaderSize + I * FrameSize);
  Write(FBlock, sizeof FBlock, 0);
  if (fsync(FFd) != 0) Fail("fsync");
}

TFsyncProbe::~TFsyncProbe() {
  close(FFd);
  std::error_code Ignored;
  std::filesystem::remove(FFile, Ignored);
}

void TFsyncProbe::Write(const void* Data, size_t Size, off_t Offset) {
  if (pwrite(FFd, Data, Size, Offset) != static_cast<ssize_t>(Size)) Fail("pwrite");
}

void TFsyncProbe::WriteAndSync() {
  ++FBlock[0];  // a real change each time, so nothing can skip the write
  Write(FBlock, sizeof FBlock, 0);
  if (fsync(FFd) != 0) Fail("fsync");
}

void TFsyncProbe::WriteAndDatasync() {
  ++FBlock[0];
  Write(FBlock, sizeof FBlock, 0);
  if (fdatasync(FFd) != 0) Fail("fdatasync");
}

void TFsyncProbe::WriteFrameAndSync() {
  ++FBlock[0];
  const off_t Frame = WalHeaderSize + FNextFrame * FrameSize;
  FNextFrame = (FNextFrame + 1) % WalFrames;
  Write(FBlock, FrameHeaderSize, Frame);
  Write(FBlock, sizeof FBlock, Frame + FrameHeaderSize);
  if (fdatasync(FFd) != 0) Fail("fdatasync");
}

}  // namespace quorin
