/*
 * Takes the next key by raising the table's stored number under exclusive access, and can report a
 * failed request as text.
 */
#include "TakeKey.h"

#include "quorin/Table.h"

namespace quorin {

int64_t TakeKey(const std::string& DatabaseName, const std::string& TableName) {
  TTable Table(nullptr);
  Table.SetDatabaseName(DatabaseName);
  Table.SetTableName(TableName);
  Table.SetExclusive(true);
  Table.Open();
  Table.Edit();
  // With 41 stored, Key becomes 42, which is both written back and returned.
  const int64_t Key = Table.Fields(0)->AsInteger() + 1;
  Table.Fields(0)->SetAsInteger(static_cast<int32_t>(Key));
  Table.Post();
  Table.Close();
  return Key;
}

std::string TakeKeyError(const std::string& DatabaseName, const std::string& TableName) {
  try {
    TakeKey(DatabaseName, TableName);
  } catch (const EDatabaseError& E) {
    return E.Message();
  }
  return "no error";
}

}  // namespace quorin
