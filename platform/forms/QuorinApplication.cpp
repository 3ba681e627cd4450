/*
 * Ties the program's window system to the lifetime of the Qt application and turns exceptions
 * leaving event handlers into reports.
 */
#include "QuorinApplication.h"

#include "Accessibility.h"
#include "Application.h"

#include <QMessageBox>

namespace quorin {

TQuorinApplication::TQuorinApplication(int& argc, char** argv) : QApplication(argc, argv) {
  SetWindowSystem(this);
  InstallFormsAccessibility();
}

TQuorinApplication::~TQuorinApplication() { SetWindowSystem(nullptr); }

bool TQuorinApplication::notify(QObject* Receiver, QEvent* Event) {
  std::exception_ptr Error;
  try {
    return QApplication::notify(Receiver, Event);
  } catch (...) {
    Error = std::current_exception();
  }
  // Reported after the catch block has ended, so no exception is still being handled while a
  // message box runs its own event loop.
  Application->ShowException(Error);
  return false;
}

bool TQuorinApplication::event(QEvent* Event) {
  if (Event->type() == QEvent::Quit) Application->Terminate();
  return QApplication::event(Event);
}

void TQuorinApplication::ShowError(const QString& Title, const QString& Text) {
  QMessageBox Box(QMessageBox::Critical, Title, Text, QMessageBox::Ok);
  // Without this, Qt may take text such as "<b>" for markup and not show it as written.
  Box.setTextFormat(Qt::PlainText);
  Box.exec();
}

void TQuorinApplication::Beep() { QApplication::beep(); }

}  // namespace quorin
