#include "Secrets.h"

#include <regex>

std::string HidePasswords(const std::string& Text) {
  // A keyword value is a single-quoted string (with \' and \\ escapes) or a run of non-blanks.
  static const std::regex Keyword(R"((password\s*=\s*)('(\\.|[^'\\])*'?|[^\s']*))", std::regex::icase);
  static const std::regex Uri(R"((://[^/:@\s]*:)[^@\s/]*@)");
  return std::regex_replace(std::regex_replace(Text, Keyword, "$1********"), Uri, "$1********@");
}
