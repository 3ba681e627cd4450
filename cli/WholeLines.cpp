/*
 * Gathers text in FLine and writes it to the descriptor at each newline or sync. overflow and
 * xsputn fill the line, WriteWhole sends it, and TakeBack cuts a partly written line off a regular
 * file. The first failure stays in FFailure, and from then on each of these calls fails at once.
 */
#include "WholeLines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorin {

namespace {

// Takes back the Written bytes of a cut line at the end of a regular file, if it still ends
// there.
void TakeBack(int Descriptor, size_t Written) {
  struct stat Status {};
  if (Written == 0 || fstat(Descriptor, &Status) != 0 || !S_ISREG(Status.st_mode)) return;
  const off_t End = lseek(Descriptor, 0, SEEK_CUR);
  // A position other than the file's size means that the written bytes are no longer the last
  // ones, and truncating could remove another writer's data.
  if (End < 0 || End != Status.st_size || static_cast<size_t>(End) < Written) return;
  if (ftruncate(Descriptor, End - static_cast<off_t>(Written)) == 0)
    lseek(Descriptor, End - static_cast<off_t>(Written), SEEK_SET);
}

}  // namespace

bool TWholeLineBuffer::WriteWhole() {
  if (!FFailure.empty()) return false;
  size_t Written = 0;
  while (Written < FLine.size()) {
    const ssize_t Now = ::write(FDescriptor, FLine.data() + Written, FLine.size() - Written);
    // A signal that came before any byte was written is no failure: the same bytes are sent again.
    if (Now < 0 && errno == EINTR) continue;
    if (Now <= 0) {
      FFailure = Now < 0 ? std::strerror(errno) : "nothing written";
      TakeBack(FDescriptor, Written);
      FLine.clear();
      return false;
    }
    Written += static_cast<size_t>(Now);
  }
  FLine.clear();
  return true;
}

TWholeLineBuffer::int_type TWholeLineBuffer::overflow(int_type Char) {
  // eof carries no character and only asks for a flush; not_eof turns it into a value that means
  // success.
  if (traits_type::eq_int_type(Char, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(Char) : Char;
  const char C = traits_type::to_char_type(Char);
  return xsputn(&C, 1) == 1 ? Char : traits_type::eof();
}

std::streamsize TWholeLineBuffer::xsputn(const char* Text, std::streamsize Count) {
  if (!FFailure.empty()) return 0;
  for (std::streamsize I = 0; I < Count; ++I) {
    FLine += Text[I];
    if (Text[I] == '\n' && !WriteWhole()) return 0;
  }
  return Count;
}

int TWholeLineBuffer::sync() {
  if (!FFailure.empty()) return -1;
  return FLine.empty() || WriteWhole() ? 0 : -1;
}

void KeepStandardDescriptorsFailing() {
  for (int Descriptor = STDIN_FILENO; Descriptor <= STDERR_FILENO; ++Descriptor)
    if (fcntl(Descriptor, F_GETFD) < 0 && errno == EBADF) {
      // The lowest free descriptor: this one, since those below it are open.
      const int Held = open("/dev/null", Descriptor == STDIN_FILENO ? O_WRONLY : O_RDONLY);
      // When descriptor 0 could not be filled, the open meant for 1 returns 0, which is closed
      // again.
      if (Held >= 0 && Held != Descriptor) close(Held);
    }
}

std::string WriteFailureOf(const std::ostream& Out) {
  const auto* Lines = dynamic_cast<const TWholeLineStream*>(&Out);
  return Lines && !Lines->Failure().empty() ? ": " + Lines->Failure() : "";
}

std::string UndeliveredKeyMessage(int32_t Key, const std::string& Location, const std::ostream& Out) {
  return "cannot write the key " + std::to_string(Key) + "; it was taken from " + Location + " but not delivered" +
         WriteFailureOf(Out);
}

}  // namespace quorin
