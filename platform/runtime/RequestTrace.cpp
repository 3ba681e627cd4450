#include "RequestTrace.h"

#include "EngineTrace.h"

namespace quorin {

Q_LOGGING_CATEGORY(RequestTrace, "quorin.request", QtInfoMsg)

namespace {

const TTraceWriter ToCategory{[] { return RequestTrace().isDebugEnabled(); },
                              [](const std::string& Line) { qCDebug(RequestTrace).noquote() << QString::fromStdString(Line); }};

}  // namespace

// Every program that links this library keeps it (CMakeLists.txt), so that the engines'
// lines join the category's wherever it exists.
extern "C" const char QuorinRequestTrace = 0;
const struct TWriterInPlace {
  TWriterInPlace() { SetTraceWriter(&ToCategory); }
} WriterInPlace;

}  // namespace quorin
