// The field classes over the columns of SQLite files, chosen by the declared type, and what
// their integer reads and writes find and leave in the file.
#include "SqliteFieldTypes.h"

#include "SqliteShell.h"
#include "TempDir.h"
#include "quorin/Table.h"

#include <gtest/gtest.h>

#include <optional>

namespace quorin {

namespace {

// A one-field table "t" in t.db whose field K is declared as Type and holds Stored (SQL).
std::unique_ptr<TTable> OpenOneField(const TempDir& Dir, const std::string& Type,
                                     const std::string& Stored) {
  // The directory serves as the database and the table shares its file's stem, so the name "t"
  // leads to t.db.
  MakeKeyTable(Dir.File("t.db"), "t", "K " + Type, {Stored});
  auto Table = std::make_unique<TTable>(nullptr);
  Table->SetDatabaseName(Dir.Name());
  Table->SetTableName("t");
  Table->Open();
  return Table;
}

// What AsInteger gave: the value, or the class and message of the exception.
std::string ReadOutcome(const TField& Field) {
  // The class name is part of the outcome because the two failures differ in kind: a value or
  // field that has no integer raises EDatabaseError, and text that does not parse raises
  // EConvertError. Any other exception escapes and fails the test.
  try {
    return std::to_string(Field.AsInteger());
  } catch (const EDatabaseError& E) {
    return "EDatabaseError: " + E.Message();
  } catch (const EConvertError& E) {
    return "EConvertError: " + E.Message();
  }
}

}  // namespace

// Each case stores one value and reads it back as an integer. NULL reads as 0 whatever the class.
// Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2 and 1.5 gives 2.
// Text is parsed, with a leading blank allowed and $ marking hexadecimal, so '$10' gives 16.
TEST(Fields, ClassByDeclaredTypeAndIntegerRead) {
  const struct {
    const char* Type;
    const char* Stored;
    const char* Class;
    const char* Outcome;  // "$F" stands for the field's file
  } Cases[] = {
      {"INTEGER", "100", "TIntegerField", "100"},
      {"INTEGER", "NULL", "TIntegerField", "0"},
      {"integer", "-2147483648", "TIntegerField", "-2147483648"},
      {"INT", "7", "TIntegerField", "7"},
      {"BIGINT", "2147483647", "TIntegerField", "2147483647"},
      {"INTEGER", "2147483648",
       "TIntegerField", "EDatabaseError: Field 'K' in $F holds the integer 2147483648, which has no 32-bit integer value"},
      {"INTEGER", "'abc'",
       "TIntegerField", "EDatabaseError: Field 'K' in $F holds the text 'abc', which has no 32-bit integer value"},
      {"INTEGER", "1.5",
       "TIntegerField", "EDatabaseError: Field 'K' in $F holds the real 1.5, which has no 32-bit integer value"},
      {"INTEGER", "x'0102'",
       "TIntegerField", "EDatabaseError: Field 'K' in $F holds a blob of 2 bytes, which has no 32-bit integer value"},
      {"", "9", "TIntegerField", "9"},
      {"UNSIGNED BIG INT", "3", "TIntegerField", "3"},
      {"FLOATING POINT", "3", "TIntegerField", "3"},  // SQLite's affinity: "INT" wins
      {"SMALLINT", "-5", "TSmallintField", "-5"},
      {"WORD", "65535", "TWordField", "65535"},
      {"REAL", "2.5", "TFloatField", "2"},
      {"FLOAT", "3.5", "TFloatField", "4"},
      {"DOUBLE", "-2.5", "TFloatField", "-2"},
      {"DOUBLE PRECISION", "2.6", "TFloatField", "3"},
      {"REAL", "NULL", "TFloatField", "0"},
      {"REAL", "1e10",
       "TFloatField", "EDatabaseError: Field 'K' in $F holds the real 10000000000, which has no 32-bit integer value"},
      {"MONEY", "7.25", "TCurrencyField", "7"},
      {"CURRENCY", "-0.5", "TCurrencyField", "0"},
      {"NUMERIC", "12", "TBCDField", "12"},
      {"DECIMAL(10,2)", "1.5", "TBCDField", "2"},
      {"BOOL", "1", "TBCDField", "1"},  // numeric affinity
      {"VARCHAR(20)", "'42'", "TStringField", "42"},
      {"TEXT", "' -12'", "TStringField", "-12"},
      {"CHAR", "NULL", "TStringField", "0"},
      {"CLOB", "'$10'", "TStringField", "16"},
      {"CHAR", "'x'", "TStringField", "EConvertError: 'x' is not a valid integer value"},
      {"DATE", "'2020-01-01'", "TDateField", "EDatabaseError: Cannot access field 'K' as type Integer"},
      {"TIME", "'10:00'", "TTimeField", "EDatabaseError: Cannot access field 'K' as type Integer"},
      {"DATETIME", "1", "TDateTimeField", "EDatabaseError: Cannot access field 'K' as type Integer"},
      {"TIMESTAMP", "1", "TDateTimeField", "EDatabaseError: Cannot access field 'K' as type Integer"},
      {"BOOLEAN", "1", "TBooleanField", "EDatabaseError: Cannot access field 'K' as type Integer"},
      {"BLOB", "x'00'", "TBlobField", "EDatabaseError: Cannot access field 'K' as type Integer"},
  };
  for (const auto& C : Cases) {
    const std::string Label = std::string("declared '") + C.Type + "' holding " + C.Stored;
    // A new directory for each case lets every table be made afresh under the same file name.
    TempDir Dir;
    const auto Table = OpenOneField(Dir, C.Type, C.Stored);
    // The field belongs to the table, so Table has to stay alive while this reference is used.
    const TField& Field = *Table->Fields(0);
    EXPECT_EQ(Field.ClassName(), C.Class) << Label;
    std::string Outcome = C.Outcome;
    // The path is known only once the directory exists, so the placeholder is filled in here. Only
    // the first one is replaced, and no case has more than one.
    if (const size_t At = Outcome.find("$F"); At != std::string::npos)
      Outcome.replace(At, 2, Dir.File("t.db").string());
    EXPECT_EQ(ReadOutcome(Field), Outcome) << Label;
  }
}

TEST(Fields, IntegerWriteChecksTheRangeAndStoresTheValue) {
  // Exactly one of Stored and Error is empty in each case. The lowest integer is written as
  // -2147483647 - 1 because 2147483648 does not fit an int before the minus sign is applied.
  const struct {
    const char* Type;
    int32_t Value;
    const char* Stored;  // as the shell shows it, or empty when refused
    const char* Error;
  } Cases[] = {
      {"INTEGER", 2147483647, "2147483647|integer", ""},
      {"INTEGER", -2147483647 - 1, "-2147483648|integer", ""},
      {"SMALLINT", 32767, "32767|integer", ""},
      {"SMALLINT", -32768, "-32768|integer", ""},
      {"SMALLINT", 32768, "", "32768 is not a valid value for field 'K'. The allowed range is -32768 to 32767"},
      {"SMALLINT", -32769, "", "-32769 is not a valid value for field 'K'. The allowed range is -32768 to 32767"},
      {"WORD", 65535, "65535|integer", ""},
      {"WORD", 0, "0|integer", ""},
      {"WORD", 65536, "", "65536 is not a valid value for field 'K'. The allowed range is 0 to 65535"},
      {"WORD", -1, "", "-1 is not a valid value for field 'K'. The allowed range is 0 to 65535"},
      {"REAL", 5, "5.0|real", ""},
      {"MONEY", -3, "-3|integer", ""},  // numeric affinity keeps whole numbers as integers
      {"NUMERIC", 8, "8|integer", ""},
      {"VARCHAR(10)", 42, "42|text", ""},
      {"DATE", 1, "", "Cannot access field 'K' as type Integer"},
      {"BLOB", 1, "", "Cannot access field 'K' as type Integer"},
  };
  for (const auto& C : Cases) {
    const std::string Label = std::string("declared '") + C.Type + "' given " + std::to_string(C.Value);
    TempDir Dir;
    {
      // The inner block destroys the table before the file is queried below, so the query sees
      // what was left behind after closing. Starting from NULL makes a refused write visible as an
      // unchanged value.
      const auto Table = OpenOneField(Dir, C.Type, "NULL");
      Table->Edit();
      // Both ways out are checked. A write that succeeds where a refusal was expected meets a
      // non-empty Error below, and an unexpected refusal has its message compared with an empty
      // one.
      try {
        Table->Fields(0)->SetAsInteger(C.Value);
        Table->Post();
        EXPECT_STREQ(C.Error, "") << Label;
      } catch (const EDatabaseError& E) {
        EXPECT_EQ(E.Message(), C.Error) << Label;
      }
    }
    // A NULL prints as nothing before the separator and its typeof as null, hence "|null" for the
    // refused cases.
    EXPECT_EQ(Sql(Dir.File("t.db"), "SELECT K, typeof(K) FROM t;"), *C.Stored ? C.Stored : "|null")
        << Label;
  }
}

// The message takes the display label and the narrowed upper bound. The lower bound stays the
// 32-bit minimum, printed with six significant digits: -2147483648 shows as -2.14748e+09.
TEST(Fields, RangeMessageUsesDisplayNameAndTheFieldsOwnBounds) {
  TempDir Dir;
  const auto Table = OpenOneField(Dir, "INTEGER", "1");
  // The bounds are set through the integer field's own class, so the cast must succeed. The
  // assertion ends the test before a null pointer could be used.
  auto* Field = dynamic_cast<TIntegerField*>(Table->Fields(0));
  ASSERT_NE(Field, nullptr);
  Field->SetDisplayLabel("Last key");
  Field->SetMaxValue(10);
  Table->Edit();
  try {
    Field->SetAsInteger(11);
    // Reached only when no exception came. FAIL returns from the test, so the checks after the
    // handler are skipped.
    FAIL() << "11 was taken";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(E.Message(),
              "11 is not a valid value for field 'Last key'. The allowed range is -2.14748e+09 to 10");
  }
  // The label changes how messages name the field, not the column name it is known by.
  EXPECT_EQ(Field->FieldName(), "K");
  // The bound is inclusive, so 10 is accepted, and the refused 11 has not ended the edit. Nothing
  // is posted here: the value is read back from the field, not from the file.
  Field->SetAsInteger(10);
  EXPECT_EQ(Field->AsInteger(), 10);
}

}  // namespace quorin
