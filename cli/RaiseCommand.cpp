/*
 * Turns the parsed command line into one raise, to a given value or to the highest of a column,
 * and writes one line about the result. A failed flush throws although the raise has already been
 * made.
 */
#include "RaiseCommand.h"

#include "KeyGenerator.h"
#include "quorin/Quorin.h"

#include <ostream>

namespace quorin {

void RaiseCommand(const TCommandLine& Line, std::ostream& Out) {
  TQuorin KeyGen(nullptr);
  SetUpKeyGenerator(KeyGen, Line);
  TQuorinRaise Done;
  if (Line.RaiseTo) {
    Done = KeyGen.RaiseKeyTo(*Line.RaiseTo);
  } else {
    // Splits at the last dot: "shop.orders.id" gives table "shop.orders" and column "id".
    const size_t Dot = Line.RaiseToMaxOf.rfind('.');
    Done = KeyGen.RaiseKeyToMaxOf(Line.RaiseToMaxOf.substr(0, Dot), Line.RaiseToMaxOf.substr(Dot + 1));
  }
  const std::string Of = Line.RaiseTo ? "" : " (the highest " + Line.RaiseToMaxOf + ")";
  Out << KeyGen.Location() << ": ";
  if (!Done.Target) Out << Line.RaiseToMaxOf << " holds no value: the last key was left at " << Done.Before << "\n";
  else if (Done.Raised()) Out << "the last key was raised from " << Done.Before << " to " << Done.After << Of << "\n";
  else Out << "the last key was left at " << Done.Before << ", which is not below " << *Done.Target << Of << "\n";
  Out.flush();
  if (!Out) throw Exception("cannot write what was done to " + KeyGen.Location());
}

}  // namespace quorin
