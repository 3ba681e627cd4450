// Faults injected at the table engines' seam: a wrapper around the engine in place for a kind
// of place, put in its place for the wrapper's life, whose sessions fail at the step a test
// names, as a full or failing disk or a lost server connection would make the real one fail.
// The step that fails is not taken, and what follows is what the seam promises after such a
// failure (a failed commit is rolled back and releases the table), so that the table
// services, the component and the client are seen reacting to a real engine's outcome.
#pragma once

#include "TableEngine.h"

#include <memory>
#include <optional>
#include <string>

namespace quorin {

enum class TFaultAt { Open, ReadFirst, Write, Commit, Create };

// The first line of the engines' errors for such faults.
inline constexpr const char* DiskFull = "database or disk is full";
inline constexpr const char* DiskIoError = "disk I/O error";
inline constexpr const char* ConnectionLost = "The connection to the database server was lost.";

class TFaultyEngine : public TTableEngine {
public:
  // REQUIRES an engine in place for Kind.
  explicit TFaultyEngine(TTableLocation::TEngine Kind);
  // Puts the wrapped engine back; sessions still open fail no more.
  ~TFaultyEngine() override;
  TFaultyEngine(const TFaultyEngine&) = delete;
  TFaultyEngine& operator=(const TFaultyEngine&) = delete;

  // From now on each step At, in sessions open now and later, raises an EDBEngineError
  // whose message is Text and then the place; Heal ends it.
  void Fail(TFaultAt At, std::string Text);
  void Heal();

  std::unique_ptr<TableSession> Open(const TTableLocation& Location, bool Exclusive) override;
  void Create(const TTableLocation& Location, const std::vector<TColumn>& Columns,
              const std::vector<TFieldValue>& Values) override;
  // As the wrapped engine says: a fault of its kind counts as it would.
  bool Unavailable(const std::exception& E) const override { return FReal->Unavailable(E); }
  void LeaveServer(const TTableLocation& Location) override { FReal->LeaveServer(Location); }

  struct TFault {
    TFaultAt At;
    std::string Text;
  };

private:
  TTableLocation::TEngine FKind;
  TTableEngine* FReal;
  std::shared_ptr<std::optional<TFault>> FFault;
};

}  // namespace quorin
