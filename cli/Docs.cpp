// Writes the client's man page (quorin_docs man FILE) or its bash completion (quorin_docs
// bash FILE), made at build time from the same table of options as its help.
#include "CommandParser.h"

#include <cstring>
#include <fstream>
#include <iostream>

using namespace quorin;

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "man") != 0 && std::strcmp(argv[1], "bash") != 0)) {
    std::cerr << "usage: quorin_docs man|bash FILE\n";
    return 2;
  }
  std::ofstream Out(argv[2]);
  Out << (std::strcmp(argv[1], "man") == 0 ? ManPage() : BashCompletion());
  Out.close();
  if (Out) return 0;
  std::cerr << "quorin_docs: cannot write " << argv[2] << "\n";
  return 1;
}
