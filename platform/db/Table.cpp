// TTable: a dataset over one table (a SQLite file or a PostgreSQL table), reached through the
// table engine's seam. The table keeps its names and share mode; the engine session does the
// reading, writing and holding.
#include "quorin/Table.h"

#include "DatabaseLocation.h"
#include "FieldTypes.h"
#include "TableEngine.h"

namespace quorin {

TTable::TTable(QObject* AOwner) : TDBDataset(AOwner) {}

TTable::~TTable() {
  try {
    Close();
  } catch (...) {
    // A commit that failed has been rolled back; a destructor has no one to tell.
  }
}

void TTable::SetTableName(const std::string& Value) {
  CheckInactive("Cannot perform this operation on an open dataset");
  FTableName = TKeptName(Value);
}

void TTable::SetExclusive(bool Value) {
  CheckInactive("Cannot perform this operation on an open dataset");
  FExclusive = Value;
}

std::string TTable::Location() const {
  if (FSession) return FFile;
  if (TableName().empty()) return DatabaseName();
  try {
    return TableLocation(DatabaseName(), TableName()).Describe();
  } catch (const EDatabaseError&) {
    return DatabaseName() + "/" + TableName();
  }
}

std::vector<std::unique_ptr<TField>> TTable::InternalOpen() {
  CheckDatabaseNameWhole();
  FTableName.CheckWhole("table");
  if (TableName().empty()) throw EDatabaseError("Missing TableName property");
  const TTableLocation Where = TableLocation(DatabaseName(), TableName());
  FSession = OpenTableSession(Where, FExclusive);
  FFile = Where.Describe();
  std::vector<std::unique_ptr<TField>> Fields;
  const std::vector<TColumn>& Columns = FSession->Columns();
  for (size_t I = 0; I < Columns.size(); ++I)
    Fields.push_back(MakeField(this, static_cast<int>(I), Columns[I].Name, Columns[I].Type));
  return Fields;
}

std::vector<TFieldValue> TTable::InternalFirst() { return FSession->ReadFirst(); }

void TTable::InternalPost(bool Inserting, const std::vector<TFieldValue>& Record,
                          const std::vector<bool>& Changed) {
  if (Inserting) FSession->Insert(Record, Changed);
  else FSession->Update(Record, Changed);
}

void TTable::InternalClose() {
  // The session ends here whatever Commit does: its end releases the connection.
  const std::unique_ptr<TableSession> Session = std::move(FSession);
  if (Session) Session->Commit();
}

}  // namespace quorin
