// A scan rather than a regular expression: the text is short, and the rules are few.
#include "Secrets.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace quorin {

namespace {

constexpr const char* Hidden = "********";
constexpr size_t NotFound = std::string::npos;

bool IsBlank(char C) { return std::isspace(static_cast<unsigned char>(C)) != 0; }

char Lower(char C) { return static_cast<char>(std::tolower(static_cast<unsigned char>(C))); }

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  C = Lower(C);
  return C >= 'a' && C <= 'f' ? C - 'a' + 10 : -1;
}

// "password" (which sslpassword holds too) and any other setting libpq marks secret ("*"),
// asked of libpq itself so that one it adds later is hidden too.
const std::vector<std::string>& SecretKeywords() {
  static const std::vector<std::string> Keywords = [] {
    std::vector<std::string> Found{"password"};
    char* Message = nullptr;
    if (PQconninfoOption* Options = PQconninfoParse("", &Message)) {
      for (const PQconninfoOption* O = Options; O->keyword; ++O)
        if (O->dispchar && std::string(O->dispchar) == "*" && std::string(O->keyword).find("password") == NotFound)
          Found.push_back(O->keyword);
      PQconninfoFree(Options);
    }
    PQfreemem(Message);
    return Found;
  }();
  return Keywords;
}

// The end of Keyword when Text spells it at At, in any case and with any letter perhaps
// percent-encoded (libpq decodes the keywords of a URI query); else NotFound.
size_t KeywordEnd(const std::string& Text, size_t At, const std::string& Keyword) {
  for (const char K : Keyword) {
    if (At < Text.size() && Lower(Text[At]) == K) {
      ++At;
    } else if (At + 2 < Text.size() && Text[At] == '%' && HexDigit(Text[At + 1]) >= 0 && HexDigit(Text[At + 2]) >= 0 &&
               Lower(static_cast<char>(HexDigit(Text[At + 1]) * 16 + HexDigit(Text[At + 2]))) == K) {
      At += 3;
    } else {
      return NotFound;
    }
  }
  return At;
}

// The end of the secret keyword that Text spells at At, else NotFound.
size_t SecretAt(const std::string& Text, size_t At) {
  for (const std::string& Keyword : SecretKeywords())
    if (const size_t End = KeywordEnd(Text, At, Keyword); End != NotFound) return End;
  return NotFound;
}

// From At, just past a keyword: the end of " = value" when one follows, else NotFound. A value
// is a single-quoted string (with \' and \\ escapes; unterminated, it runs to the end) or a
// run of non-blanks; ValueStart gets where it begins.
size_t SettingEnd(const std::string& Text, size_t At, size_t& ValueStart) {
  while (At < Text.size() && IsBlank(Text[At])) ++At;
  if (At == Text.size() || Text[At] != '=') return NotFound;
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
// libpq ends the user information at the first "@" before any "/"; a password holding "/"
// (which libpq then reads as a port and a database) or "@" is taken to run to the last "@"
// before the query. The URI ends at a blank or a quote.
bool UriPassword(const std::string& Text, size_t At, size_t& Start, size_t& End) {
  size_t Colon = NotFound, Sign = NotFound;
  bool Slash = false, Query = false;
  for (size_t I = At; I < Text.size() && !IsBlank(Text[I]) && Text[I] != '"'; ++I) {
    const char C = Text[I];
    if (C == ':' && Colon == NotFound && Sign == NotFound) Colon = I;
    if (C == '@' && (!Slash || !Query)) Sign = I;
    Slash = Slash || C == '/';
    Query = Query || C == '?';
  }
  if (Colon == NotFound || Sign == NotFound) return false;
  Start = Colon + 1;
  End = Sign;
  return true;
}

}  // namespace

std::string HidePasswords(const std::string& Text) {
  std::string Shown;
  for (size_t At = 0; At < Text.size();) {
    size_t Start = 0, End = 0;
    if ((End = SecretAt(Text, At)) != NotFound && (End = SettingEnd(Text, End, Start)) != NotFound) {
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

bool MayHoldPassword(const std::string& Connection) {
  if (Connection.find('@') != NotFound) return true;
  for (size_t At = 0; At < Connection.size(); ++At)
    if (SecretAt(Connection, At) != NotFound) return true;
  return false;
}

std::string LibpqMessage(const char* Text) {
  std::string Line = Text ? Text : "out of memory";
  while (!Line.empty() && (Line.back() == '\n' || Line.back() == ' ')) Line.pop_back();
  return Line;
}

}  // namespace quorin
