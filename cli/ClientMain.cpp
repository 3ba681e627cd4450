// The client behind the program quorin (main.cpp), which it becomes for every run but the
// one-key path's: every command, on the component and Qt.
#include "CommandParser.h"
#include "Commands.h"
#include "WholeLines.h"

#include <QCoreApplication>
#include <csignal>
#include <iostream>
#include <unistd.h>

using namespace quorin;

int main(int argc, char** argv) {
  KeepStandardDescriptorsFailing();
  QCoreApplication App(argc, argv);
  QCoreApplication::setApplicationVersion(QUORIN_VERSION);
  TCommandLine Line;
  try {
    Line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const TUsageError& E) {
    std::cerr << "quorin: " << E.Message << "\n\n" << UsageText(E.Command);
    return ExitUsage;
  }
  // A reader that went away is a failed write to report, not a silent end.
  std::signal(SIGPIPE, SIG_IGN);
  TWholeLineStream Out(STDOUT_FILENO);
  return RunCommand(Line, Out, std::cerr);
}
