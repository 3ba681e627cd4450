/*
 * Maps a column's declared type to a field type in two steps: the normalized name is looked up in
 * a fixed list, and a name not listed there is classified by the fragments it contains.
 */
#include "SqliteFieldTypes.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

namespace quorin {

namespace sqlite {

namespace {

// The type name in upper case, without a size in parentheses or blanks around it.
std::string BaseTypeName(const std::string& DeclaredType) {
  // Everything from the first parenthesis on goes: DECIMAL(10,2) becomes DECIMAL. Without one,
  // find gives npos and substr keeps the whole name.
  std::string Name = DeclaredType.substr(0, DeclaredType.find('('));
  std::transform(Name.begin(), Name.end(), Name.begin(),
                 [](unsigned char C) { return static_cast<char>(std::toupper(C)); });
  const size_t First = Name.find_first_not_of(" \t\r\n");
  // A name of blanks alone counts as no type, which the list maps to ftInteger.
  if (First == std::string::npos) return "";
  return Name.substr(First, Name.find_last_not_of(" \t\r\n") - First + 1);
}

std::optional<TFieldType> ByName(const std::string& Name) {
  using enum TFieldType;
  static const std::map<std::string, TFieldType> Names = {
      {"", ftInteger},           {"INTEGER", ftInteger},   {"INT", ftInteger},
      {"SMALLINT", ftSmallint},  {"WORD", ftWord},         {"REAL", ftFloat},
      {"FLOAT", ftFloat},        {"DOUBLE", ftFloat},      {"MONEY", ftCurrency},
      {"CURRENCY", ftCurrency},  {"NUMERIC", ftBCD},       {"DECIMAL", ftBCD},
      {"CHAR", ftString},        {"VARCHAR", ftString},    {"TEXT", ftString},
      {"DATE", ftDate},          {"TIME", ftTime},         {"DATETIME", ftDateTime},
      {"TIMESTAMP", ftDateTime}, {"BOOLEAN", ftBoolean},   {"BLOB", ftBlob},
  };
  const auto Found = Names.find(Name);
  if (Found == Names.end()) return std::nullopt;
  return Found->second;
}

// SQLite's rules for the affinity of a declared type, in their order.
TFieldType ByAffinity(const std::string& Name) {
  // The first match decides, so the tests must keep their order: BIGINT stops at INT, and DOUBLE
  // PRECISION gets as far as DOUB.
  const auto Has = [&Name](const char* Part) { return Name.find(Part) != std::string::npos; };
  if (Has("INT")) return TFieldType::ftInteger;
  if (Has("CHAR") || Has("CLOB") || Has("TEXT")) return TFieldType::ftString;
  if (Has("BLOB")) return TFieldType::ftBlob;
  if (Has("REAL") || Has("FLOA") || Has("DOUB")) return TFieldType::ftFloat;
  return TFieldType::ftBCD;
}

}  // namespace

TFieldType FieldTypeOf(const std::string& DeclaredType) {
  const std::string Type = BaseTypeName(DeclaredType);
  // The list goes first because affinity alone would turn DATE or BOOLEAN into ftBCD.
  return ByName(Type).value_or(ByAffinity(Type));
}

}  // namespace sqlite

}  // namespace quorin
