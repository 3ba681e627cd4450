/*
 * Maps a column's type to a new field object: one switch picks the concrete class, and a small
 * template constructs it and gives the caller sole ownership through a TField pointer.
 */
#include "FieldTypes.h"

namespace quorin {

namespace {

template <class F>
std::unique_ptr<TField> Make(TDataset* DataSet, int Index, const std::string& Name) {
  return std::make_unique<F>(DataSet, Index, Name);
}

}  // namespace

std::unique_ptr<TField> MakeField(TDataset* DataSet, int Index, const std::string& Name, TFieldType Type) {
  switch (Type) {
    case TFieldType::ftInteger: return Make<TIntegerField>(DataSet, Index, Name);
    case TFieldType::ftSmallint: return Make<TSmallintField>(DataSet, Index, Name);
    case TFieldType::ftWord: return Make<TWordField>(DataSet, Index, Name);
    case TFieldType::ftFloat: return Make<TFloatField>(DataSet, Index, Name);
    case TFieldType::ftCurrency: return Make<TCurrencyField>(DataSet, Index, Name);
    case TFieldType::ftBCD: return Make<TBCDField>(DataSet, Index, Name);
    case TFieldType::ftString: return Make<TStringField>(DataSet, Index, Name);
    case TFieldType::ftBoolean: return Make<TBooleanField>(DataSet, Index, Name);
    case TFieldType::ftDate: return Make<TDateField>(DataSet, Index, Name);
    case TFieldType::ftTime: return Make<TTimeField>(DataSet, Index, Name);
    case TFieldType::ftDateTime: return Make<TDateTimeField>(DataSet, Index, Name);
    // Blob leaves the switch for the return below it, and so does a value outside the enumeration,
    // so the caller gets a field for whatever Type holds and never a null pointer.
    case TFieldType::ftBlob: break;
  }
  return Make<TBlobField>(DataSet, Index, Name);
}

}  // namespace quorin
