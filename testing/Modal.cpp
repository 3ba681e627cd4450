/*
 * Waits on the event loop for a modal window to hand to a test's action, and flushes pending
 * deletions before looking for leftover windows.
 */
#include "Modal.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace quorin {

void WhenModal(std::function<void(QWidget* Modal)> Action, int TimeoutMs) {
  auto* Poll = new QTimer;
  auto Started = std::make_shared<QElapsedTimer>();
  Started->start();
  QObject::connect(Poll, &QTimer::timeout, [Poll, Started, TimeoutMs, Action = std::move(Action)] {
    QWidget* Modal = QApplication::activeModalWidget();
    if (!Modal && !Started->hasExpired(TimeoutMs)) return;
    // Stopped before Action runs, since an action that spins the event loop would otherwise be
    // entered again.
    Poll->stop();
    Poll->deleteLater();
    if (Modal) Action(Modal);
  });
  Poll->start(5);
}

bool NoWindowLeft() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return QApplication::topLevelWidgets().isEmpty();
}

}  // namespace quorin
