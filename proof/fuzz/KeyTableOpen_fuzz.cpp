// Fuzz target: the key-table opener. The input becomes a table file; TTable opens it
// exclusively, as a request does, reads field 0 with AsInteger and closes it. Any Exception
// is a fair answer. A crash, a sanitizer report, another kind of exception, or a file that
// the opener refused but changed is a finding. A file that it accepted may differ only in
// its 100-byte header, which the one-time switch to the WAL journal rewrites.
#include "quorin/Table.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quorin {

namespace {

namespace fs = std::filesystem;

// The directory of the input files, removed when the fuzzer exits.
class TWorkDir {
public:
  TWorkDir() {
    std::string Pattern = (fs::temp_directory_path() / "quorin-fuzz-XXXXXX").string();
    if (!mkdtemp(Pattern.data())) std::abort();
    FPath = Pattern;
  }
  ~TWorkDir() {
    std::error_code Ignored;
    fs::remove_all(FPath, Ignored);
  }
  const fs::path& Path() const { return FPath; }

private:
  fs::path FPath;
};

const fs::path& WorkDir() {
  static const TWorkDir Dir;
  return Dir.Path();
}

std::vector<uint8_t> Bytes(const fs::path& File) {
  std::ifstream In(File, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

bool SameBeyondHeader(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
  constexpr size_t Header = 100;
  if (A.size() != B.size()) return false;
  return A.size() <= Header || std::equal(A.begin() + Header, A.end(), B.begin() + Header);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // A new name for every input: the engine keeps a connection per file, and one that
  // outlived its file must not stand in for the next input.
  static uint64_t Counter = 0;
  const std::string Name = std::to_string(++Counter).insert(0, 1, 'k') + ".db";
  const fs::path File = WorkDir() / Name;
  const std::vector<uint8_t> Before(Data, Data + Size);
  {
    std::ofstream Out(File, std::ios::binary);
    Out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
  }

  bool Accepted = false;
  {
    TTable Table(nullptr);
    Table.SetDatabaseName(WorkDir().string());
    Table.SetTableName(Name);
    Table.SetExclusive(true);
    try {
      Table.Open();
      Accepted = true;
      Table.First();
      if (Table.FieldCount() > 0) (void)Table.Fields(0)->AsInteger();
      Table.Close();
    } catch (const Exception&) {
      // A clear refusal is what a bad file should get.
    }
  }

  const std::vector<uint8_t> After = Bytes(File);
  if (Accepted ? !SameBeyondHeader(Before, After) : Before != After) std::abort();
  for (const char* Suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(File.string() + Suffix);
  return 0;
}

}  // namespace quorin
