// A scan rather than a regular expression: the text is short, and the rules are two.
#include "Secrets.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr const char* Hidden = "********";

bool IsBlank(char C) { return std::isspace(static_cast<unsigned char>(C)) != 0; }

bool KeywordAt(const std::string& Text, size_t At) {
  static const std::string Keyword = "password";
  if (Text.size() - At < Keyword.size()) return false;
  for (size_t I = 0; I < Keyword.size(); ++I)
    if (std::tolower(static_cast<unsigned char>(Text[At + I])) != Keyword[I]) return false;
  return true;
}

// From At, just past "password": the end of " = value" when one follows, else npos. A value
// is a single-quoted string (with \' and \\ escapes) or a run of non-blanks; ValueStart
// gets where it begins.
size_t SettingEnd(const std::string& Text, size_t At, size_t& ValueStart) {
  while (At < Text.size() && IsBlank(Text[At])) ++At;
  if (At == Text.size() || Text[At] != '=') return std::string::npos;
  ++At;
  while (At < Text.size() && IsBlank(Text[At])) ++At;
  ValueStart = At;
  if (At < Text.size() && Text[At] == '\'') {
    for (++At; At < Text.size() && Text[At] != '\''; ++At)
      if (Text[At] == '\\') ++At;
    return std::min(At + 1, Text.size());
  }
  while (At < Text.size() && !IsBlank(Text[At]) && Text[At] != '\'') ++At;
  return At;
}

// From At, just past "://": where the password of "user:password@" begins and ends, or false.
bool UriPassword(const std::string& Text, size_t At, size_t& Start, size_t& End) {
  const auto Stops = [](char C) { return C == '/' || C == '?' || C == '#' || IsBlank(C); };
  size_t I = At;
  while (I < Text.size() && Text[I] != ':' && Text[I] != '@' && !Stops(Text[I])) ++I;
  if (I == Text.size() || Text[I] != ':') return false;
  Start = I + 1;
  for (I = Start; I < Text.size() && Text[I] != '@' && !Stops(Text[I]); ++I) {
  }
  if (I == Text.size() || Text[I] != '@') return false;
  End = I;
  return true;
}

}  // namespace

std::string HidePasswords(const std::string& Text) {
  std::string Shown;
  for (size_t At = 0; At < Text.size();) {
    size_t Start = 0, End = 0;
    if (KeywordAt(Text, At) && (End = SettingEnd(Text, At + 8, Start)) != std::string::npos) {
      Shown += Text.substr(At, Start - At) + Hidden;
      At = End;
    } else if (Text.compare(At, 3, "://") == 0 && UriPassword(Text, At + 3, Start, End)) {
      Shown += Text.substr(At, Start - At) + Hidden + "@";
      At = End + 1;
    } else {
      Shown += Text[At++];
    }
  }
  return Shown;
}
