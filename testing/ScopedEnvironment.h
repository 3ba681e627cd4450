// An environment variable set (or removed) for one test, restored at the end.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace quorin {

// Objects for the same variable must end in reverse order of their making, or an older value comes
// back last.
class ScopedEnvironment {
public:
  ScopedEnvironment(std::string Name, const std::optional<std::string>& Value) : FName(std::move(Name)) {
    // Copied before Set, which may invalidate getenv's pointer. A variable that was unset leaves
    // FOld empty and is removed again.
    if (const char* Old = std::getenv(FName.c_str())) FOld = Old;
    Set(Value);
  }
  ~ScopedEnvironment() { Set(FOld); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
  void Set(const std::optional<std::string>& Value) const {
    if (Value) setenv(FName.c_str(), Value->c_str(), 1);
    else unsetenv(FName.c_str());
  }
  std::string FName;
  std::optional<std::string> FOld;
};

}  // namespace quorin
