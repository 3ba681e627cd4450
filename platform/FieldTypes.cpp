/*
 * Chooses a column's field class from its type name and builds the field. MakeField normalises a
 * declared type, looks it up exactly and, only when that finds nothing, applies substring rules
 * ending in a default, so a maker is found for every name. MakePostgresField makes a single exact
 * lookup, with a blob field as its default.
 */
#include "FieldTypes.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>

namespace {

using TFieldMaker = std::function<std::unique_ptr<TField>(TDataset*, int, const std::string&)>;

// Wraps the constructor of F in a function, so that classes can be stored in a map and built later
// with the column's arguments.
template <class F>
TFieldMaker Maker() {
  return [](TDataset* DataSet, int Index, const std::string& Name) {
    return std::make_unique<F>(DataSet, Index, Name);
  };
}

// The type name in upper case, without a size in parentheses or blanks around it.
std::string BaseTypeName(const std::string& DeclaredType) {
  // Everything from the first parenthesis on is dropped: "int(10) unsigned" becomes "INT". Without
  // a parenthesis, find gives npos and the whole text stays.
  std::string Name = DeclaredType.substr(0, DeclaredType.find('('));
  std::transform(Name.begin(), Name.end(), Name.begin(),
                 [](unsigned char C) { return static_cast<char>(std::toupper(C)); });
  const size_t First = Name.find_first_not_of(" \t\r\n");
  // A blank type becomes the empty name, which ByName maps to TIntegerField like a missing one.
  if (First == std::string::npos) return "";
  return Name.substr(First, Name.find_last_not_of(" \t\r\n") - First + 1);
}

// Exact lookup; an unknown name gives an empty function, which MakeField tests before it turns to
// the affinity rules.
TFieldMaker ByName(const std::string& Name) {
  static const std::map<std::string, TFieldMaker> Names = {
      {"", Maker<TIntegerField>()},
      {"INTEGER", Maker<TIntegerField>()},    {"INT", Maker<TIntegerField>()},
      {"SMALLINT", Maker<TSmallintField>()},  {"WORD", Maker<TWordField>()},
      {"REAL", Maker<TFloatField>()},         {"FLOAT", Maker<TFloatField>()},
      {"DOUBLE", Maker<TFloatField>()},       {"MONEY", Maker<TCurrencyField>()},
      {"CURRENCY", Maker<TCurrencyField>()},  {"NUMERIC", Maker<TBCDField>()},
      {"DECIMAL", Maker<TBCDField>()},        {"CHAR", Maker<TStringField>()},
      {"VARCHAR", Maker<TStringField>()},     {"TEXT", Maker<TStringField>()},
      {"DATE", Maker<TDateField>()},          {"TIME", Maker<TTimeField>()},
      {"DATETIME", Maker<TDateTimeField>()},  {"TIMESTAMP", Maker<TDateTimeField>()},
      {"BOOLEAN", Maker<TBooleanField>()},    {"BLOB", Maker<TBlobField>()},
  };
  const auto Found = Names.find(Name);
  return Found == Names.end() ? nullptr : Found->second;
}

// SQLite's rules for the affinity of a declared type, in their order.
TFieldMaker ByAffinity(const std::string& Name) {
  const auto Has = [&Name](const char* Part) { return Name.find(Part) != std::string::npos; };
  // The order decides names that match several rules: "FLOATING POINT" contains "INT" and so gets
  // an integer field, although it also contains "FLOA".
  if (Has("INT")) return Maker<TIntegerField>();
  if (Has("CHAR") || Has("CLOB") || Has("TEXT")) return Maker<TStringField>();
  if (Has("BLOB")) return Maker<TBlobField>();
  if (Has("REAL") || Has("FLOA") || Has("DOUB")) return Maker<TFloatField>();
  // Whatever matches no rule has numeric affinity, so this function never returns an empty maker.
  return Maker<TBCDField>();
}

}  // namespace

std::unique_ptr<TField> MakeField(TDataset* DataSet, int Index, const std::string& Name,
                                  const std::string& DeclaredType) {
  const std::string Type = BaseTypeName(DeclaredType);
  TFieldMaker Make = ByName(Type);
  // "DOUBLE PRECISION" is not in the map, for instance, and reaches TFloatField here through
  // "DOUB".
  if (!Make) Make = ByAffinity(Type);
  return Make(DataSet, Index, Name);
}

std::unique_ptr<TField> MakePostgresField(TDataset* DataSet, int Index, const std::string& Name,
                                          const std::string& TypeName) {
  static const std::map<std::string, TFieldMaker> Names = {
      {"int4", Maker<TIntegerField>()},     {"int8", Maker<TIntegerField>()},
      {"int2", Maker<TSmallintField>()},    {"float4", Maker<TFloatField>()},
      {"float8", Maker<TFloatField>()},     {"numeric", Maker<TBCDField>()},
      {"money", Maker<TCurrencyField>()},   {"text", Maker<TStringField>()},
      {"varchar", Maker<TStringField>()},   {"bpchar", Maker<TStringField>()},
      {"char", Maker<TStringField>()},      {"name", Maker<TStringField>()},
      {"bool", Maker<TBooleanField>()},     {"date", Maker<TDateField>()},
      {"time", Maker<TTimeField>()},        {"timetz", Maker<TTimeField>()},
      {"timestamp", Maker<TDateTimeField>()}, {"timestamptz", Maker<TDateTimeField>()},
  };
  // The name is compared as given, without trimming or change of case: "INT4" would miss "int4"
  // and get a blob field.
  const auto Found = Names.find(TypeName);
  return (Found == Names.end() ? Maker<TBlobField>() : Found->second)(DataSet, Index, Name);
}
