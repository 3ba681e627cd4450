// Datasets and fields: the table services' view of a table as an ordered list of fields over
// one current record. A dataset is closed or open; an open one is in browse state, or in edit
// or insert state after Edit, until Post writes the record or Close drops the change.
// Field values are read and written through the field classes, which know their column's
// type and range. What a dataset reads from and writes to is up to its descendant (TTable).
#pragma once

#include "Export.h"
#include "Classes.h"
#include "DBEngine.h"
#include "Exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quorin {

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

class TDataset;

class QUORIN_EXPORT TField {
public:
  TField(TDataset* ADataSet, int AIndex, std::string AFieldName);
  virtual ~TField() = default;
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  const std::string& FieldName() const { return FFieldName; }
  // The label shown to users: DisplayLabel when set, else FieldName.
  std::string DisplayName() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(std::string Value) { FDisplayLabel = std::move(Value); }
  int Index() const { return FIndex; }
  TDataset* DataSet() const { return FDataSet; }
  // The field class's name, as "TIntegerField".
  virtual std::string ClassName() const = 0;

  bool IsNull() const;
  const TFieldValue& Value() const;

  // The value as a 32-bit integer: 0 for an empty field or when there is no record.
  // Raises EDatabaseError when the field class has no integer form ("Cannot access field
  // '<DisplayName>' as type Integer") or the stored value has none.
  virtual int32_t AsInteger() const;
  // REQUIRES the dataset in edit or insert state. Raises EDatabaseError for a value outside
  // the field's range or a class without integer form.
  virtual void SetAsInteger(int32_t Value);
  // The value as display text: empty for an empty field.
  virtual std::string AsString() const;

protected:
  void SetValue(TFieldValue Value);
  [[noreturn]] void AccessError(const char* TypeName) const;
  // An error naming the field and its table for a stored value that has no integer form.
  [[noreturn]] void StoredValueError(const std::string& Why) const;
  // The stored value as a 32-bit integer (0 when empty); StoredValueError when it has none.
  int32_t StoredInteger() const;

private:
  TDataset* FDataSet;
  int FIndex;
  std::string FFieldName;
  std::string FDisplayLabel;
};

// An integer field; writing checks MinValue..MaxValue (the class's range by default).
class QUORIN_EXPORT TIntegerField : public TField {
public:
  TIntegerField(TDataset* ADataSet, int AIndex, std::string AFieldName);
  std::string ClassName() const override { return "TIntegerField"; }
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t Value) override;
  int32_t MinValue() const { return FMinValue; }
  int32_t MaxValue() const { return FMaxValue; }
  void SetMinValue(int32_t Value) { FMinValue = Value; }
  void SetMaxValue(int32_t Value) { FMaxValue = Value; }

protected:
  TIntegerField(TDataset* ADataSet, int AIndex, std::string AFieldName, int32_t Min, int32_t Max);

private:
  int32_t FMinValue;
  int32_t FMaxValue;
};

class QUORIN_EXPORT TSmallintField : public TIntegerField {
public:
  TSmallintField(TDataset* ADataSet, int AIndex, std::string AFieldName);
  std::string ClassName() const override { return "TSmallintField"; }
};

class QUORIN_EXPORT TWordField : public TIntegerField {
public:
  TWordField(TDataset* ADataSet, int AIndex, std::string AFieldName);
  std::string ClassName() const override { return "TWordField"; }
};

// Real-valued fields read as integers rounded to nearest (ties to even).
class QUORIN_EXPORT TFloatField : public TField {
public:
  using TField::TField;
  std::string ClassName() const override { return "TFloatField"; }
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t Value) override;
};

class QUORIN_EXPORT TCurrencyField : public TFloatField {
public:
  using TFloatField::TFloatField;
  std::string ClassName() const override { return "TCurrencyField"; }
};

class QUORIN_EXPORT TBCDField : public TFloatField {
public:
  using TFloatField::TFloatField;
  std::string ClassName() const override { return "TBCDField"; }
};

// A text field reads as the integer its decimal text gives (EConvertError otherwise).
class QUORIN_EXPORT TStringField : public TField {
public:
  using TField::TField;
  std::string ClassName() const override { return "TStringField"; }
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t Value) override;
};

// Classes that refuse integer access.
class QUORIN_EXPORT TBooleanField : public TField {
public:
  using TField::TField;
  std::string ClassName() const override { return "TBooleanField"; }
};

class QUORIN_EXPORT TDateTimeField : public TField {
public:
  using TField::TField;
  std::string ClassName() const override { return "TDateTimeField"; }
};

class QUORIN_EXPORT TDateField : public TDateTimeField {
public:
  using TDateTimeField::TDateTimeField;
  std::string ClassName() const override { return "TDateField"; }
};

class QUORIN_EXPORT TTimeField : public TDateTimeField {
public:
  using TDateTimeField::TDateTimeField;
  std::string ClassName() const override { return "TTimeField"; }
};

class QUORIN_EXPORT TBlobField : public TField {
public:
  using TField::TField;
  std::string ClassName() const override { return "TBlobField"; }
};

class QUORIN_EXPORT TDataset : public TComponent {
  Q_OBJECT
public:
  explicit TDataset(QObject* AOwner);
  ~TDataset() override;

  // No effect when open. Else the fields in the table's order, first record current; on
  // failure the dataset stays closed and the exception passes on.
  void Open();
  // No effect when closed. Else drops a change not posted and releases the table; a failure
  // to release what was written (a commit that fails) is raised, after the dataset closed.
  void Close();
  bool Active() const { return FState != TDataSetState::dsInactive; }
  TDataSetState State() const { return FState; }

  // The table re-read from its start, first record current. A change being edited is posted
  // first, as leaving a record does; an edit without changes simply ends.
  void First();
  // Edit state on the current record; on an empty table, insert state on a new record.
  void Edit();
  // Writes the record being edited or inserted; browse state again. Outside edit or insert
  // state: EDatabaseError "Dataset not in edit or insert mode". A failed write keeps the state.
  void Post();

  int FieldCount() const { return static_cast<int>(FFields.size()); }
  // The field at that 0-based place; EListError "List index out of bounds" outside it.
  TField* Fields(int Index) const;
  // Where the dataset's records live, for messages: the table file.
  virtual std::string Location() const = 0;

protected:
  void CheckInactive(const char* Message) const;
  void CheckActive() const;

  // The engine's part. InternalOpen returns the fields, InternalFirst the first record (an
  // empty vector for an empty table), InternalPost writes the fields marked changed.
  virtual std::vector<std::unique_ptr<TField>> InternalOpen() = 0;
  virtual std::vector<TFieldValue> InternalFirst() = 0;
  virtual void InternalPost(bool Inserting, const std::vector<TFieldValue>& Record,
                            const std::vector<bool>& Changed) = 0;
  virtual void InternalClose() = 0;

private:
  friend class TField;
  void ReadFirst();

  TDataSetState FState = TDataSetState::dsInactive;
  std::vector<std::unique_ptr<TField>> FFields;
  std::vector<TFieldValue> FRecord;  // empty: no current record
  std::vector<bool> FChanged;
};

class QUORIN_EXPORT TDBDataset : public TDataset {
  Q_OBJECT
public:
  using TDataset::TDataset;
  // An alias, or a directory when empty or holding "/", ":" or "\"; kept whole, however
  // long (the system's and the engine's limits are checked where the table is reached).
  // Raises EDatabaseError "Cannot perform this operation on an open database" while open.
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& Value);

private:
  std::string FDatabaseName;
};

}  // namespace quorin
