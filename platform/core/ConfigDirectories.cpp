#include "ConfigDirectories.h"

#include "SysUtils.h"

#include <string>

namespace quorin {

std::optional<std::filesystem::path> UserConfigDirectory() {
  if (const std::string Config = EnvironmentValue("XDG_CONFIG_HOME"); !Config.empty()) return Config;
  if (const std::string Home = EnvironmentValue("HOME"); !Home.empty()) return std::filesystem::path(Home) / ".config";
  return std::nullopt;
}

std::vector<std::filesystem::path> SystemConfigDirectories() {
  std::string Dirs = EnvironmentValue("XDG_CONFIG_DIRS");
  if (Dirs.empty()) Dirs = "/etc/xdg";
  std::vector<std::filesystem::path> Result;
  for (const std::string& Dir : SplitAt(Dirs, ':'))
    if (!Dir.empty()) Result.emplace_back(Dir);
  return Result;
}

}  // namespace quorin
