#include "Commands.h"

#include "SqliteShell.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <sstream>

namespace quorin {

namespace {

// Refuses every character, as a full disk does.
struct FullBuffer : std::streambuf {
  int_type overflow(int_type) override { return traits_type::eof(); }
};

}  // namespace

// A caller's stream that throws on failure throws std::ios_base::failure, which is no
// Exception of the project; it must still end as a failure, not leave RunCommand.
TEST(RunCommand, AnyExceptionEndsAsAFailureOnErr) {
  TempDir Dir;
  MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"0"});
  TCommandLine Line;
  Line.DatabaseName = Dir.Name();
  FullBuffer Full;
  std::ostream Out(&Full);
  Out.exceptions(std::ios::badbit);
  std::ostringstream Err;
  TExitStatus Status = ExitOk;
  EXPECT_NO_THROW(Status = RunCommand(Line, Out, Err));
  EXPECT_EQ(Status, ExitFailure);
  EXPECT_EQ(Err.str().rfind("quorin: ", 0), 0u) << Err.str();
}

}  // namespace quorin
