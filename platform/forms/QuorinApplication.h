// The Qt application object of a program with windows: a QApplication that, while it exists,
// is the program's window system (WindowSystem.h), so that exception reports are message
// boxes and beeps sound, and screen readers are told what its forms are (Accessibility.h); a
// program without windows does without it. A quit event from the window system marks
// Application as terminating.
// Its event dispatch catches any exception that leaves an event handler, reports it through
// Application->ShowException and goes on with the next event. That is the last line of
// defence, not the way to report: Qt Widgets is built without exception support, so an
// exception that unwinds through its frames skips Qt's own clean-up and leaks. Handlers that
// widgets call catch their own failures (the demo's show them in the window), and TTimer
// dispatches its ticks through Application->Dispatch.
#pragma once

#include "WindowSystem.h"

#include <QApplication>

namespace quorin {

class TQuorinApplication : public QApplication, public TWindowSystem {
  Q_OBJECT
public:
  TQuorinApplication(int& argc, char** argv);
  ~TQuorinApplication() override;

  bool notify(QObject* Receiver, QEvent* Event) override;
  void ShowError(const QString& Title, const QString& Text) override;
  void Beep() override;

protected:
  bool event(QEvent* Event) override;
};

}  // namespace quorin
