// Datasets and fields. The dataset keeps the current record and the
// marks of what changed in it; the field classes turn stored values into 32-bit integers
// and back, checking ranges; the engine (a descendant's Internal* operations) reads and
// writes. Records other than the first, bookmarks, filters and cancelling are left out.
#include "quorin/DB.h"

#include "SysUtils.h"
#include "TableEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quorin {

namespace {

template <class... Args>
std::string Format(const char* Pattern, Args... Values) {
  // The first call only measures; the buffer has one byte more for the terminator, which is
  // dropped again before returning.
  const int Size = std::snprintf(nullptr, 0, Pattern, Values...);
  std::string Text(static_cast<size_t>(Size) + 1, '\0');
  std::snprintf(Text.data(), Text.size(), Pattern, Values...);
  Text.pop_back();
  return Text;
}

std::string DescribeValue(const TFieldValue& Value) {
  if (const auto* I = std::get_if<int64_t>(&Value)) return "the integer " + std::to_string(*I);
  // 17 significant digits tell any two doubles apart, so the error shows exactly what is stored:
  // 0.1 appears as 0.10000000000000001, where AsString gives 0.1.
  if (const auto* R = std::get_if<double>(&Value)) return Format("the real %.17g", *R);
  if (const auto* S = std::get_if<std::string>(&Value)) return "the text '" + *S + "'";
  if (const auto* B = std::get_if<TBlob>(&Value))
    return "a blob of " + std::to_string(B->Bytes.size()) + " bytes";
  return "nothing";
}

// NaN fails both comparisons and so does not fit.
bool FitsInt32(double Value) { return Value >= INT32_MIN && Value <= INT32_MAX; }

}  // namespace

// ---- TField ----

TField::TField(TDataset* ADataSet, int AIndex, std::string AFieldName)
    : FDataSet(ADataSet), FIndex(AIndex), FFieldName(std::move(AFieldName)) {}

bool TField::IsNull() const { return std::holds_alternative<std::monostate>(Value()); }

// Without a current record every field reads as the one shared NoValue. Otherwise the reference
// points into the dataset's record and must not be kept past a change of record or Close.
const TFieldValue& TField::Value() const {
  static const TFieldValue NoValue;
  const std::vector<TFieldValue>& Record = FDataSet->FRecord;
  return Record.empty() ? NoValue : Record[static_cast<size_t>(FIndex)];
}

// The base class refuses integer access both ways; field classes that have an integer form
// override the pair.
int32_t TField::AsInteger() const { AccessError("Integer"); }

void TField::SetAsInteger(int32_t) { AccessError("Integer"); }

std::string TField::AsString() const {
  const TFieldValue& V = Value();
  if (const auto* I = std::get_if<int64_t>(&V)) return std::to_string(*I);
  if (const auto* R = std::get_if<double>(&V)) return Format("%.15g", *R);
  if (const auto* S = std::get_if<std::string>(&V)) return *S;
  if (const auto* B = std::get_if<TBlob>(&V)) return std::string(B->Bytes.begin(), B->Bytes.end());
  return "";
}

// Edit has sized FRecord and FChanged to one slot per field before either state is reached, so the
// index holds. The mark is set even when the new value equals the old one.
void TField::SetValue(TFieldValue Value) {
  const TDataSetState State = FDataSet->FState;
  if (State != TDataSetState::dsEdit && State != TDataSetState::dsInsert)
    throw EDatabaseError("Dataset not in edit or insert mode");
  FDataSet->FRecord[static_cast<size_t>(FIndex)] = std::move(Value);
  FDataSet->FChanged[static_cast<size_t>(FIndex)] = true;
}

void TField::AccessError(const char* TypeName) const {
  throw EDatabaseError("Cannot access field '" + DisplayName() + "' as type " + TypeName);
}

void TField::StoredValueError(const std::string& Why) const {
  throw EDatabaseError("Field '" + DisplayName() + "' in " + FDataSet->Location() + " holds " +
                       Why + ", which has no 32-bit integer value");
}

// The strict conversion: null gives 0, a real must be whole (3.0 gives 3, 3.5 raises), and text
// must pass StrToInt. Whatever yields no integer, blobs included, falls through to the error at
// the end, which names the field and the table's location.
int32_t TField::StoredInteger() const {
  const TFieldValue& V = Value();
  if (std::holds_alternative<std::monostate>(V)) return 0;
  if (const auto* I = std::get_if<int64_t>(&V)) {
    if (*I >= INT32_MIN && *I <= INT32_MAX) return static_cast<int32_t>(*I);
  } else if (const auto* R = std::get_if<double>(&V)) {
    // The range test comes first because casting a double outside the target's range is undefined
    // behaviour.
    if (FitsInt32(*R) && std::trunc(*R) == *R) return static_cast<int32_t>(*R);
  } else if (const auto* S = std::get_if<std::string>(&V)) {
    try {
      return StrToInt(*S);
    } catch (const EConvertError&) {
    }
  }
  StoredValueError(DescribeValue(V));
}

// ---- integer fields ----

TIntegerField::TIntegerField(TDataset* ADataSet, int AIndex, std::string AFieldName)
    : TIntegerField(ADataSet, AIndex, std::move(AFieldName), IntegerRangeOf(TFieldType::ftInteger)->Min,
                    IntegerRangeOf(TFieldType::ftInteger)->Max) {}

// The limits bind writing only: AsInteger returns any stored value that fits 32 bits, so a
// smallint field can read 40000 but refuses to set it.
TIntegerField::TIntegerField(TDataset* ADataSet, int AIndex, std::string AFieldName, int32_t Min,
                             int32_t Max)
    : TField(ADataSet, AIndex, std::move(AFieldName)), FMinValue(Min), FMaxValue(Max) {}

int32_t TIntegerField::AsInteger() const { return StoredInteger(); }

void TIntegerField::SetAsInteger(int32_t Value) {
  if (Value < FMinValue || Value > FMaxValue)
    throw EDatabaseError(Format("%g is not a valid value for field '%s'. The allowed range is %g to %g",
                                static_cast<double>(Value), DisplayName().c_str(),
                                static_cast<double>(FMinValue), static_cast<double>(FMaxValue)));
  // Widened because int64_t is the integer type that a field value holds.
  SetValue(static_cast<int64_t>(Value));
}

TSmallintField::TSmallintField(TDataset* ADataSet, int AIndex, std::string AFieldName)
    : TIntegerField(ADataSet, AIndex, std::move(AFieldName), IntegerRangeOf(TFieldType::ftSmallint)->Min,
                    IntegerRangeOf(TFieldType::ftSmallint)->Max) {}

TWordField::TWordField(TDataset* ADataSet, int AIndex, std::string AFieldName)
    : TIntegerField(ADataSet, AIndex, std::move(AFieldName), IntegerRangeOf(TFieldType::ftWord)->Min,
                    IntegerRangeOf(TFieldType::ftWord)->Max) {}

// ---- float and string fields ----

int32_t TFloatField::AsInteger() const {
  const auto* R = std::get_if<double>(&Value());
  // A value not stored as a real takes the strict path, so null still gives 0.
  if (!R) return StoredInteger();
  const double Rounded = std::nearbyint(*R);  // the default rounding: to nearest, ties to even
  // Tested after rounding, since rounding can cross the limit: 2147483647.4 becomes 2147483647 and
  // passes, 2147483647.5 becomes 2147483648 and raises.
  if (!std::isfinite(Rounded) || !FitsInt32(Rounded)) StoredValueError(DescribeValue(Value()));
  return static_cast<int32_t>(Rounded);
}

void TFloatField::SetAsInteger(int32_t Value) { SetValue(static_cast<double>(Value)); }

int32_t TStringField::AsInteger() const {
  // Text is converted directly here, so the EConvertError of StrToInt reaches the caller instead
  // of the stored-value error that StoredInteger would raise.
  if (const auto* S = std::get_if<std::string>(&Value())) return StrToInt(*S);
  return StoredInteger();
}

void TStringField::SetAsInteger(int32_t Value) { SetValue(IntToStr(Value)); }

// ---- TDataset ----

TDataset::TDataset(QObject* AOwner) : TComponent(AOwner) {}

// Does not close the dataset: the descendant is already destroyed at this point, so its
// InternalClose can no longer be reached from here.
TDataset::~TDataset() = default;

// Does nothing when already open. The fields come first because the change marks are sized by
// them, and FState moves to dsBrowse only once both engine calls have succeeded.
void TDataset::Open() {
  if (Active()) return;
  try {
    FFields = InternalOpen();
    FChanged.assign(FFields.size(), false);
    FRecord = InternalFirst();
  } catch (...) {
    FFields.clear();
    FRecord.clear();
    FChanged.clear();
    try {
      // Also runs when InternalOpen itself failed, so a descendant's InternalClose must cope with
      // a half-finished open.
      InternalClose();
    } catch (...) {
      // The open's own failure is the one to report.
    }
    throw;
  }
  FState = TDataSetState::dsBrowse;
}

// Drops an unposted edit without writing it, and destroys the fields, so pointers obtained from
// Fields end here. The engine is closed last; if that raises, the dataset already counts as
// inactive.
void TDataset::Close() {
  if (!Active()) return;
  FState = TDataSetState::dsInactive;
  FFields.clear();
  FRecord.clear();
  FChanged.clear();
  InternalClose();
}

void TDataset::First() {
  CheckActive();
  if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) {
    // As leaving a record does: a change is written, an untouched edit simply ends.
    if (std::find(FChanged.begin(), FChanged.end(), true) != FChanged.end()) Post();
  }
  // Not reached when Post raises, so a refused change stays in the record, still in edit or insert
  // state.
  ReadFirst();
}

// On an empty table this starts an insert with one unset value per field, so the first Post
// creates the record. A repeated call returns early and keeps the values and marks set so far.
void TDataset::Edit() {
  CheckActive();
  if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) return;
  if (FRecord.empty()) {
    FRecord.assign(FFields.size(), TFieldValue());
    FState = TDataSetState::dsInsert;
  } else {
    FState = TDataSetState::dsEdit;
  }
  FChanged.assign(FFields.size(), false);
}

void TDataset::Post() {
  CheckActive();
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert)
    throw EDatabaseError("Dataset not in edit or insert mode");
  // State and marks are reset only after the engine has accepted the record; if it raises, the
  // edit stays as it was and can be posted again.
  InternalPost(FState == TDataSetState::dsInsert, FRecord, FChanged);
  FState = TDataSetState::dsBrowse;
  FChanged.assign(FFields.size(), false);
}

TField* TDataset::Fields(int Index) const {
  // Checked while still signed, as a negative index would turn into a huge size_t. The dataset
  // keeps ownership of the field returned.
  if (Index < 0 || Index >= FieldCount()) throw EListError("List index out of bounds");
  return FFields[static_cast<size_t>(Index)].get();
}

void TDataset::CheckInactive(const char* Message) const {
  if (Active()) throw EDatabaseError(Message);
}

void TDataset::CheckActive() const {
  if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataset::ReadFirst() {
  // If the engine raises here, the old record and state remain.
  FRecord = InternalFirst();
  FState = TDataSetState::dsBrowse;
}

// ---- TDBDataset ----

void TDBDataset::SetDatabaseName(const std::string& Value) {
  CheckInactive("Cannot perform this operation on an open database");
  FDatabaseName = Value;
}

}  // namespace quorin
