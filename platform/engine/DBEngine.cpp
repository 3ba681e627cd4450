// The engine's error: its message composed from the engine's stack of texts.
#include "quorin/DBEngine.h"

#include <cstdio>

namespace quorin {

namespace {

// Runs of blanks and control characters as one blank, a final period dropped.
std::string FoldEngineText(const std::string& Text) {
  std::string Folded;
  bool InRun = false;
  for (const char C : Text) {
    const unsigned char U = static_cast<unsigned char>(C);
    // Without the cast, bytes from 0x80 up, as in UTF-8 text, would be negative where char is
    // signed and count as blanks.
    if (U <= ' ' || U == 0x7f) {
      if (!InRun) Folded += ' ';
      InRun = true;
    } else {
      Folded += C;
      InRun = false;
    }
  }
  if (!Folded.empty() && Folded.back() == '.') Folded.pop_back();
  return Folded;
}

std::string ComposeEngineMessage(const std::vector<TDBError>& Errors) {
  std::string Message;
  std::string Previous;
  bool Any = false;
  for (const TDBError& Error : Errors) {
    const std::string Text = FoldEngineText(Error.Message);
    // Only neighbours are merged, since Previous is the last text kept: A, A, B, A gives "A. B.
    // A".
    if (Text.empty() || (Any && Text == Previous)) continue;
    if (Any) Message += ". ";
    Message += Text;
    Previous = Text;
    Any = true;
  }
  if (Any) return Message;
  char Code[32];
  // At least four hexadecimal digits: code 10 gives "$000A", and an empty stack "$0000".
  std::snprintf(Code, sizeof Code, "BDE error $%.4X",
                static_cast<unsigned>(Errors.empty() ? 0 : Errors.front().ErrorCode));
  return Code;
}

}  // namespace

// The base is initialized before FErrors, so the message is composed while Errors still holds its
// texts.
EDBEngineError::EDBEngineError(std::vector<TDBError> Errors)
    : EDatabaseError(ComposeEngineMessage(Errors)), FErrors(std::move(Errors)) {}

namespace {
const char BusyText[] = "Table is busy.";
}

EDBEngineError TableBusyError(int Code, const std::string& Context) {
  return EDBEngineError({{Code, BusyText}, {Code, Context}});
}

// Goes by the first text as stored, period included, so TableBusyError must keep BusyText ahead of
// the context.
bool IsTableBusy(const EDBEngineError& E) { return !E.Errors().empty() && E.Errors().front().Message == BusyText; }

}  // namespace quorin
