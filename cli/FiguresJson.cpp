/*
 * Turns the figures of a key table into JSON and back, and adds up several sets of them. The three
 * functions go through the same list of counts in EachCount, which hands a visitor the name and
 * the field, so a count added there is written, read and summed alike. The hold buckets are an
 * array and are handled beside it.
 */
#include "FiguresJson.h"

#include <QJsonArray>
#include <QString>
#include <algorithm>

namespace quorin {

namespace {

// The counts and their names in JSON, in one place for writing and reading back.
template <class TFigures, class TVisit>
void EachCount(TFigures& F, TVisit Visit) {
  Visit("requests", F.Requests);
  Visit("failures", F.Failures);
  Visit("keys", F.Keys);
  Visit("busy_attempts", F.BusyAttempts);
  Visit("retries", F.Retries);
  Visit("waits", F.Waits);
  Visit("wait_ns", F.WaitNs);
  Visit("max_retries", F.MaxRetries);
  Visit("reconnects", F.Reconnects);
  Visit("hold_ns", F.HoldNs);
  Visit("hold_max_ns", F.HoldMaxNs);
}

}  // namespace

QJsonObject FiguresJson(const TQuorinFigures& Figures) {
  QJsonObject Object{{"table", QString::fromStdString(Figures.Table)}};
  EachCount(Figures, [&](const char* Name, uint64_t Count) { Object[Name] = static_cast<qint64>(Count); });
  QJsonArray Holds;
  for (int I = 0; I < TQuorinFigures::HoldBuckets; ++I) {
    // A bound of 0 marks a bucket without an upper limit, written as the text "+Inf" in place of a
    // number.
    const uint64_t Bound = TQuorinFigures::HoldBoundMicroseconds(I);
    Holds.append(QJsonObject{{"le_us", Bound ? QJsonValue(static_cast<qint64>(Bound)) : QJsonValue("+Inf")},
                             {"count", static_cast<qint64>(Figures.Holds[static_cast<size_t>(I)])}});
  }
  Object["holds"] = Holds;
  return Object;
}

TQuorinFigures FiguresFromJson(const QJsonObject& Object) {
  TQuorinFigures F;
  F.Table = Object["table"].toString().toStdString();
  EachCount(F, [&](const char* Name, uint64_t& Count) { Count = static_cast<uint64_t>(Object[Name].toInteger()); });
  const QJsonArray Holds = Object["holds"].toArray();
  // Buckets are matched by position and "le_us" is not read back. A shorter array leaves the
  // remaining buckets as they were, and surplus entries are ignored.
  for (int I = 0; I < TQuorinFigures::HoldBuckets && I < Holds.size(); ++I)
    F.Holds[static_cast<size_t>(I)] = static_cast<uint64_t>(Holds[I].toObject()["count"].toInteger());
  return F;
}

TQuorinFigures AddedUp(const std::vector<TQuorinFigures>& Each) {
  TQuorinFigures Sum;
  for (const TQuorinFigures& F : Each) {
    if (Sum.Table.empty()) Sum.Table = F.Table;
    // Kept aside because the pass below adds HoldMaxNs like the other counts: 5 and 3 would give
    // 8, and the stored 5 is put back afterwards.
    const uint64_t Longest = std::max(Sum.HoldMaxNs, F.HoldMaxNs);
    std::vector<uint64_t> Counts;
    EachCount(F, [&](const char*, uint64_t Count) { Counts.push_back(Count); });
    // The two passes pair the counts by position, which works because EachCount visits both in the
    // same order.
    size_t Next = 0;
    EachCount(Sum, [&](const char*, uint64_t& Count) { Count += Counts[Next++]; });
    Sum.HoldMaxNs = Longest;
    for (size_t I = 0; I < F.Holds.size(); ++I) Sum.Holds[I] += F.Holds[I];
  }
  return Sum;
}

}  // namespace quorin
