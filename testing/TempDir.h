// A fresh directory for one test, removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace quorin {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  // The directory as a DatabaseName: always holds a "/".
  std::string Name() const { return FPath.string(); }
  std::filesystem::path File(const std::string& Name) const { return FPath / Name; }

private:
  std::filesystem::path FPath;
};

}  // namespace quorin
