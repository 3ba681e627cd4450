// A main for a fuzz target in the normal build: runs the target once on every file of the
// directories (or files) named on the command line, so that the seed corpus is checked on
// every test run without clang. Exit 0 when every input ran; a finding aborts, as it would
// under the fuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace quorin {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

}  // namespace quorin

using namespace quorin;

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> Inputs;
  for (int I = 1; I < argc; ++I) {
    if (fs::is_directory(argv[I])) {
      for (const auto& Entry : fs::directory_iterator(argv[I]))
        if (Entry.is_regular_file()) Inputs.push_back(Entry.path());
    } else {
      Inputs.emplace_back(argv[I]);
    }
  }
  if (Inputs.empty()) {
    std::fprintf(stderr, "no seeds to replay\n");
    return 1;
  }
  for (const fs::path& Input : Inputs) {
    std::ifstream In(Input, std::ios::binary);
    const std::vector<char> Bytes{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
    if (!In.good() && !In.eof()) {
      std::fprintf(stderr, "cannot read %s\n", Input.c_str());
      return 1;
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
  }
  std::printf("%zu seeds replayed\n", Inputs.size());
  return 0;
}
