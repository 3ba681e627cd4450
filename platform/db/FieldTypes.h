// The field object for a column: one class per field type (TFieldType), whatever the engine
// that said which type the column has.
#pragma once

#include "TableEngine.h"
#include "quorin/DB.h"

#include <memory>
#include <string>

namespace quorin {

std::unique_ptr<TField> MakeField(TDataset* DataSet, int Index, const std::string& Name, TFieldType Type);

}  // namespace quorin
