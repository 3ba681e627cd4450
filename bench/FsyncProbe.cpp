#include "FsyncProbe.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const char* What) { throw std::system_error(errno, std::generic_category(), What); }

}  // namespace

TFsyncProbe::TFsyncProbe(std::filesystem::path File) : FFile(std::move(File)) {
  FFd = open(FFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (FFd < 0) Fail("open fsync probe");
  WriteAndSync();
}

TFsyncProbe::~TFsyncProbe() {
  close(FFd);
  std::error_code Ignored;
  std::filesystem::remove(FFile, Ignored);
}

void TFsyncProbe::WriteAndSync() {
  ++FBlock[0];  // a real change each time, so nothing can skip the write
  if (pwrite(FFd, FBlock, sizeof FBlock, 0) != static_cast<ssize_t>(sizeof FBlock)) Fail("pwrite");
  if (fsync(FFd) != 0) Fail("fsync");
}
