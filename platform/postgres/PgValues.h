// Field values in the text form they travel in, both ways (bound parameters and results),
// kept in one place so that what a write sends and what a read takes agree on each type.
// A type whose text would depend on the server's settings is read as another (ReadAs).
#pragma once

#include "quorin/DBEngine.h"

#include <libpq-fe.h>

#include <optional>
#include <string>

namespace quorin {

namespace pg {

// The cast that a select list puts after a column of Type ("" for none).
std::string ReadAs(const std::string& Type);

// The value of a column of Type (a catalog type name, such as "int4") in a result.
TFieldValue Decode(const PGresult* R, int Row, int Column, const std::string& Type);

// The text of a parameter (nothing: NULL).
std::optional<std::string> Encode(const TFieldValue& Value);

// The text in a result (nothing: NULL, or no such row).
std::optional<std::string> Value(const PGresult* R, int Row, int Column);

// Name as an identifier of SQL, quoted as the server of Conn wants it.
std::string QuoteIdentifier(PGconn* Conn, const std::string& Name);

}  // namespace pg

}  // namespace quorin
