// The figures of a key table (quorin/Figures.h) as JSON, for `next --stats` and `bench`.
#pragma once

#include "quorin/Figures.h"

#include <QJsonObject>

namespace quorin {

QJsonObject FiguresJson(const TQuorinFigures& Figures);
// The counts of several processes on one table, added up (the longest hold the longest).
TQuorinFigures AddedUp(const std::vector<TQuorinFigures>& Each);
// FiguresJson read back; a missing count is 0.
TQuorinFigures FiguresFromJson(const QJsonObject& Object);

}  // namespace quorin
