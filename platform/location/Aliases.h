// Database aliases: short names for where key tables live, read from a file of the table
// services' own.
//
// The file is $QUORIN_ALIASES when set, else $XDG_CONFIG_HOME/quorin/aliases.conf, else
// ~/.config/quorin/aliases.conf. One alias a line, "NAME = KIND:TARGET":
//   keys   = dir:/srv/keys                                 a directory of SQLite key tables
//   shared = postgresql:host=db.example port=5432 dbname=keys   a libpq connection string
//   remote = postgresql://db.example/keys                   ... or a libpq connection URI
//   office = pg-service:keys                                a service of libpq's service file
// Blank lines and lines whose first non-blank character is "#" are ignored. A name holds
// no "/", ":", "\", "=" or blank and appears once; names are compared without regard to
// case. A directory is absolute. Passwords never stand in the file: a connection holding
// one is refused (libpq's password file or service file holds it instead), and no message
// about a line shows any part of one, however malformed the line.
//
// Left out: includes, variables, and any other setting than aliases.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorin {

struct TAlias {
  enum class TKind { Directory, Postgres };
  std::string Name;
  TKind Kind = TKind::Directory;
  // Directory: the absolute path. Postgres: a libpq connection string (a service becomes
  // "service=NAME"), free of any password.
  std::string Target;
};

// Where the alias list is read from, by the rule above; empty when no rule gives a place.
std::filesystem::path AliasFile();

// The alias named Name in File. Nothing when the file does not exist or has no such alias.
// Raises EDatabaseError naming the file and the line for a line that is malformed (anywhere
// in the file, so a mistake is found before it matters), and naming the file for one that
// cannot be read.
std::optional<TAlias> FindAlias(const std::filesystem::path& File, const std::string& Name);

}  // namespace quorin
