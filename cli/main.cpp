// quorin: hands out keys from a key table for shell scripts, other languages and load tests.
#include "Commands.h"

#include <QCoreApplication>
#include <iostream>

using namespace quorin;

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  QCoreApplication::setApplicationVersion(QUORIN_VERSION);
  TCommandLine Line;
  try {
    Line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const TUsageError& E) {
    std::cerr << "quorin: " << E.Message << "\n\n" << UsageText(E.Command);
    return ExitUsage;
  }
  return RunCommand(Line, std::cout, std::cerr);
}
