// The engines' lines of the request trace. The engines stand on no Qt, so the trace that a
// program shows (RequestTrace.h, Qt's category "quorin.request") puts its writer here; in a
// program without it the lines go nowhere.
#pragma once

#include <string>

namespace quorin {

struct TTraceWriter {
  bool (*On)();
  void (*Write)(const std::string& Line);
};

// The writer in place from now on; nullptr for none.
void SetTraceWriter(const TTraceWriter* Writer);

// Writes Line when the writer in place says the trace is on.
void EngineTrace(const std::string& Line);

}  // namespace quorin
