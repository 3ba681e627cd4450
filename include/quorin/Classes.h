// Components: objects with an owner that frees them (Qt parent ownership), and the
// notification event that components fire.
#pragma once

#include "Export.h"

#include <QObject>
#include <functional>

namespace quorin {

using TObject = QObject;

// An event handler; an empty function means that the event is unassigned and is not called.
using TNotifyEvent = std::function<void(TObject* Sender)>;

class QUORIN_EXPORT TComponent : public QObject {
  Q_OBJECT
public:
  // An owned component is freed with its owner; nullptr leaves it to its creator.
  explicit TComponent(QObject* AOwner) : QObject(AOwner) {}
  QObject* Owner() const { return parent(); }
};

}  // namespace quorin
