/*
 * Ties a uniquely named directory to an object's lifetime.
 */
#include "TempDir.h"

#include <cstdlib>
#include <stdexcept>

namespace quorin {

TempDir::TempDir() {
  std::string Pattern = (std::filesystem::temp_directory_path() / "quorin-test-XXXXXX").string();
  // mkdtemp replaces the X's inside Pattern itself.
  if (!mkdtemp(Pattern.data())) throw std::runtime_error("mkdtemp failed");
  FPath = Pattern;
}

TempDir::~TempDir() {
  std::error_code Ignored;
  // Passing an error code keeps a failed removal from throwing here.
  std::filesystem::remove_all(FPath, Ignored);
}

}  // namespace quorin
