// The client's standard output, written a whole line at a time, so that a reader never takes
// a cut line for a key: on a full disk, "1" of "1820" left as the last line reads as key 1.
//
// Each line is sent with one write(2) (the rest of a short write is tried again). A line that
// could not be written whole is taken back where that can be done and otherwise left without
// its newline, which is always its last byte:
//   - a regular file is truncated to where the line began, when it still ends with the
//     line's bytes (a file that other processes append to may have grown past them: it is
//     then left as it is);
//   - a pipe takes a line of at most PIPE_BUF bytes whole or not at all (a reader that went
//     away is EPIPE: the client ignores SIGPIPE to be told so);
//   - on a terminal or a socket, the part written stays, without a newline.
// After a failed write nothing more is written: a later line would join the cut one and make
// another number. A line counts as delivered only with its newline.
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

namespace quorin {

class TWholeLineBuffer : public std::streambuf {
public:
  explicit TWholeLineBuffer(int Descriptor) : FDescriptor(Descriptor) {}
  ~TWholeLineBuffer() override { sync(); }

  // Why the last write failed (strerror's text), empty while none has.
  const std::string& Failure() const { return FFailure; }

protected:
  int_type overflow(int_type Char) override;
  std::streamsize xsputn(const char* Text, std::streamsize Count) override;
  // Writes a line begun but not ended (a text without a final newline).
  int sync() override;

private:
  bool WriteWhole();

  int FDescriptor;
  std::string FLine;  // the line being put together
  std::string FFailure;
};

// An ostream over a descriptor through TWholeLineBuffer: it fails once a line is not written.
class TWholeLineStream : public std::ostream {
public:
  explicit TWholeLineStream(int Descriptor) : std::ostream(nullptr), FBuffer(Descriptor) { rdbuf(&FBuffer); }
  const std::string& Failure() const { return FBuffer.Failure(); }

private:
  TWholeLineBuffer FBuffer;
};

// ": <reason>" when Out is a TWholeLineStream whose write failed, else "".
std::string WriteFailureOf(const std::ostream& Out);

// Puts /dev/null, opened for the other direction, on each of the standard descriptors that
// is closed: a file opened later would take it and get the output meant for it (a key line
// accepted by an eventfd of Qt's), where now a write fails as it would on the closed one.
void KeepStandardDescriptorsFailing();

// What to say when the line of Key, taken from the table at Location, could not be written
// to Out.
std::string UndeliveredKeyMessage(int32_t Key, const std::string& Location, const std::ostream& Out);

}  // namespace quorin
