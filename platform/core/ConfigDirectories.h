// Where configuration files are looked for (the XDG base directories): the user's
// directory first, then the system's.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace quorin {

// XDG_CONFIG_HOME, else ~/.config; none without either.
std::optional<std::filesystem::path> UserConfigDirectory();
// Each entry of XDG_CONFIG_DIRS (else /etc/xdg) as given, empty ones left out.
std::vector<std::filesystem::path> SystemConfigDirectories();

}  // namespace quorin
