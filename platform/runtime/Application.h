// The application object: the forms it owns, the event loop, termination and the report of
// exceptions that leave an event handler. Everything runs on the one thread that created the
// Qt application; the event services work with a QCoreApplication (no windows) as well as a
// QApplication. The application holds its forms as the objects they are and shows the main
// one through its show slot, so that it needs no window class: a program without windows
// links no widgets, and the forms (platform/forms) build on the application, not it on them.
// Left out: hints, help, idle events, the application's icon.
#pragma once

#include "quorin/Exceptions.h"

#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <vector>

class QEventLoop;

namespace quorin {

class TApplication {
public:
  TApplication() = default;
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;
  // Frees the forms that are left.
  ~TApplication();

  // Handles every event waiting now (handlers, posted events and due timer ticks run inside)
  // and returns; it never waits.
  void ProcessMessages();
  // Handles the waiting events; when none waits, sleeps (at no CPU cost) until one arrives
  // and handles it. Returns after one such batch, whatever it held.
  // REQUIRES something that will deliver an event (an armed timer), or it may wait for ever.
  void HandleMessage();

  // Creates a form (a window class constructed from a nullptr parent) owned by the
  // application and freed at its end; the first one created is the main form.
  template <class TFormClass>
  void CreateForm(TFormClass*& Reference) {
    Reference = new TFormClass(nullptr);
    Adopt(Reference);
  }
  QObject* MainForm() const { return FMainForm.data(); }
  // Shows the main form (if any) and handles events, waiting while none comes, until the
  // application terminates; returns once the handler that made it terminate has returned,
  // and hides the main form then. A TForm main form makes the application terminate when it
  // closes (Forms.h).
  void Run();
  // Marks the application as terminating: Run ends once the running handler returns. Waits
  // and loops inside handlers are not cut short; they may ask Terminated.
  void Terminate();
  bool Terminated() const { return FTerminated; }

  const QString& Title() const { return FTitle; }
  void SetTitle(const QString& Value) { FTitle = Value; }

  // Reports an exception that left an event handler: a modal message box with the stop
  // icon, the application's title as caption and the message followed by "."; without a
  // window system (WindowSystem.h), "<title>: <message>." on standard error.
  void ShowException(const std::exception& E);
  // The same for any exception, also one that is not a std::exception.
  void ShowException(std::exception_ptr Error);
  // Runs Handler and reports any exception that leaves it, after which the caller goes on:
  // every dispatch point of an event handler goes through here (or through
  // TQuorinApplication::notify) so that no exception reaches the event loop.
  void Dispatch(const std::function<void()>& Handler);

  // Frees the forms that are still alive; the main form is gone afterwards.
  void FreeForms();

private:
  void Adopt(QObject* Form);

  std::vector<QPointer<QObject>> FForms;
  QPointer<QObject> FMainForm;
  QEventLoop* FRunLoop = nullptr;
  bool FTerminated = false;
  QString FTitle = "Quorin";
};

// The program's application object.
extern TApplication* const Application;

}  // namespace quorin
