// The field class for a column, chosen by the column's declared type.
//
// INTEGER and INT... give TIntegerField, SMALLINT TSmallintField, WORD TWordField,
// REAL/FLOAT/DOUBLE TFloatField, MONEY/CURRENCY TCurrencyField, NUMERIC/DECIMAL TBCDField,
// CHAR/VARCHAR/TEXT TStringField, DATE, TIME, DATETIME/TIMESTAMP, BOOLEAN and BLOB their own
// classes (which refuse integer access). A size such as VARCHAR(20) is ignored and case does
// not matter. Any other name follows SQLite's column affinity rules (INTEGER, TEXT, BLOB,
// REAL, NUMERIC affinity: integer, string, blob, float, BCD field). A column declared without
// a type stores values as they come; it gets TIntegerField, since a key written into it is an
// integer and anything else in it is reported when read.
#pragma once

#include "DB.h"

#include <memory>
#include <string>

// For a column of a PostgreSQL table, by the name of its type in the server's catalog:
// int4 and int8 give TIntegerField (an int8 value outside 32 bits is reported when read),
// int2 TSmallintField, float4/float8 TFloatField, numeric TBCDField, money TCurrencyField,
// text, varchar, bpchar (char(n)), char and name TStringField, bool TBooleanField, date
// TDateField, time/timetz TTimeField, timestamp/timestamptz TDateTimeField, and every other
// type (bytea, uuid, json, arrays...) TBlobField, which refuses integer access.
std::unique_ptr<TField> MakePostgresField(TDataset* DataSet, int Index, const std::string& Name,
                                          const std::string& TypeName);

std::unique_ptr<TField> MakeField(TDataset* DataSet, int Index, const std::string& Name,
                                  const std::string& DeclaredType);
