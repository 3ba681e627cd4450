// quorin: hands out keys from a key table for shell scripts, other languages and load tests.
// This program takes one block of keys from a table in a file itself, without Qt
// (QuickNext.h), and for anything else becomes the client, which is installed beside it
// (QUORIN_CLIENT: its path from this program's directory).
#include "Commands.h"
#include "QuickNext.h"
#include "WholeLines.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <unistd.h>

using namespace quorin;

namespace {

int Deliver(const TQuickKeys& Keys) {
  // A reader that went away is a failed write to report, not a silent end.
  std::signal(SIGPIPE, SIG_IGN);
  TWholeLineStream Out(STDOUT_FILENO);
  Out << Keys.First << std::endl;
  if (Out) return ExitOk;
  std::cerr << "quorin: " << UndeliveredKeyMessage(Keys.First, Keys.Location, Out) << "\n";
  return ExitFailure;
}

[[noreturn]] void BecomeClient(char** argv) {
  std::error_code Error;
  const std::filesystem::path Client = std::filesystem::read_symlink("/proc/self/exe", Error).parent_path() / QUORIN_CLIENT;
  if (!Error) execv(Client.c_str(), argv);
  std::cerr << "quorin: cannot start the client " << (Error ? std::string(QUORIN_CLIENT) : Client.string()) << ": "
            << (Error ? Error.message() : std::strerror(errno)) << "\n";
  std::exit(ExitFailure);
}

}  // namespace

int main(int argc, char** argv) {
  KeepStandardDescriptorsFailing();
  const std::vector<std::string> Args(argv + 1, argv + argc);
  if (const std::optional<TCommandLine> Line = QuickNextLine(Args); Line && !RequestTraceMayBeOn())
    if (const std::optional<TQuickKeys> Keys = TakeKeysQuickly(*Line)) return Deliver(*Keys);
  BecomeClient(argv);
}
