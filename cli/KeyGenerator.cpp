/*
 * Copies a parsed command line's table, field, retry limit and reserve into a key generator
 * through its setters.
 */
#include "KeyGenerator.h"

namespace quorin {

void SetUpKeyGenerator(TQuorin& KeyGen, const TCommandLine& Line) {
  KeyGen.SetDatabaseName(Line.DatabaseName);
  KeyGen.SetTableName(Line.TableName);
  KeyGen.SetFieldNo(Line.FieldNo);
  KeyGen.SetMaxRetries(Line.MaxRetries);
  KeyGen.SetReserve(Line.Reserve);
}

}  // namespace quorin
