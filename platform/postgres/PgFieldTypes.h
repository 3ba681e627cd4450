// The field type of a column of a PostgreSQL table, by the name of its type in the server's
// catalog: int4 and int8 give ftInteger (an int8 value outside 32 bits is reported when
// read), int2 ftSmallint, float4/float8 ftFloat, numeric ftBCD, money ftCurrency, text,
// varchar, bpchar (char(n)), char and name ftString, bool ftBoolean, date ftDate, time/timetz
// ftTime, timestamp/timestamptz ftDateTime, and every other type (bytea, uuid, json,
// arrays...) ftBlob, whose class refuses integer access.
#pragma once

#include "TableEngine.h"

#include <string>

namespace quorin {

namespace pg {

TFieldType FieldTypeOf(const std::string& TypeName);

}  // namespace pg

}  // namespace quorin
