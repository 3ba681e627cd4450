// What a table engine hands the table services (DB.h): the error it reports, with its own
// stack of codes and texts, and the values it stores. Apart from the datasets so that the
// engines stand on no Qt.
#pragma once

#include "Exceptions.h"
#include "Export.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace quorin {

// One entry of the engine's error stack: a code and the engine's text for it.
struct QUORIN_EXPORT TDBError {
  int ErrorCode = 0;
  std::string Message;
};

// A failure reported by the database engine. Its message is the first entry's text (runs of
// blanks and control characters folded to one blank, a final period dropped), then ". " and
// each further non-empty text that differs from the one before; with no text at all,
// "BDE error $xxxx" with the first code in hexadecimal.
class QUORIN_EXPORT EDBEngineError : public EDatabaseError {
public:
  explicit EDBEngineError(std::vector<TDBError> Errors);
  const std::vector<TDBError>& Errors() const { return FErrors; }

private:
  std::vector<TDBError> FErrors;
};

// The engines' report that someone else holds the table: "Table is busy.", then Context
// (which file or table), each with the engine's Code.
QUORIN_EXPORT EDBEngineError TableBusyError(int Code, const std::string& Context);
// Whether E is that report: the one failure that a caller waits out and tries again, where
// every other failure is reported.
QUORIN_EXPORT bool IsTableBusy(const EDBEngineError& E);

// A value as the engine stores it: empty, integer, real, text or bytes.
struct QUORIN_EXPORT TBlob {
  std::vector<uint8_t> Bytes;
  bool operator==(const TBlob&) const = default;
};
using TFieldValue = std::variant<std::monostate, int64_t, double, std::string, TBlob>;

}  // namespace quorin
