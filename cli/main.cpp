// quorin: hands out keys from a key table for shell scripts, other languages and load tests.
#include "Commands.h"

#include <QCoreApplication>
#include <iostream>

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  const std::vector<std::string> Args(argv + 1, argv + argc);
  if (!Args.empty() && (Args[0] == "--help" || Args[0] == "-h")) return WriteUsage(std::nullopt, std::cout, std::cerr);
  TCommandLine Line;
  try {
    Line = ParseCommandLine(Args);
  } catch (const TUsageError& E) {
    std::cerr << "quorin: " << E.Message << "\n" << UsageText(std::nullopt);
    return ExitUsage;
  }
  return RunCommand(Line, std::cout, std::cerr);
}
