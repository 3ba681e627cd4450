// The field type of a column of a SQLite table, by the column's declared type.
//
// INTEGER and INT... give ftInteger, SMALLINT ftSmallint, WORD ftWord, REAL/FLOAT/DOUBLE
// ftFloat, MONEY/CURRENCY ftCurrency, NUMERIC/DECIMAL ftBCD, CHAR/VARCHAR/TEXT ftString, DATE,
// TIME, DATETIME/TIMESTAMP, BOOLEAN and BLOB their own types (whose classes refuse integer
// access). A size such as VARCHAR(20) is ignored and case does not matter. Any other name
// follows SQLite's column affinity rules (INTEGER, TEXT, BLOB, REAL, NUMERIC affinity:
// integer, string, blob, float, BCD field). A column declared without a type stores values as
// they come; it gets ftInteger, since a key written into it is an integer and anything else in
// it is reported when read.
#pragma once

#include "TableEngine.h"

#include <string>

namespace quorin {

namespace sqlite {

TFieldType FieldTypeOf(const std::string& DeclaredType);

}  // namespace sqlite

}  // namespace quorin
