/*
 * Looks up a catalog type name in a fixed table that is built at the first call and kept.
 */
#include "PgFieldTypes.h"

#include <map>

namespace quorin {

namespace pg {

TFieldType FieldTypeOf(const std::string& TypeName) {
  using enum TFieldType;
  static const std::map<std::string, TFieldType> Names = {
      {"int2", ftSmallint}, {"int4", ftInteger}, {"int8", ftInteger},
      {"float4", ftFloat}, {"float8", ftFloat}, {"numeric", ftBCD}, {"money", ftCurrency},
      {"text", ftString}, {"varchar", ftString}, {"bpchar", ftString}, {"char", ftString}, {"name", ftString},
      {"bool", ftBoolean},
      {"date", ftDate}, {"time", ftTime}, {"timetz", ftTime}, {"timestamp", ftDateTime}, {"timestamptz", ftDateTime},
  };
  const auto Found = Names.find(TypeName);
  // Names match exactly as the catalog spells them: int4 gives ftInteger, while integer is not
  // found and gives ftBlob.
  return Found == Names.end() ? ftBlob : Found->second;
}

}  // namespace pg

}  // namespace quorin
