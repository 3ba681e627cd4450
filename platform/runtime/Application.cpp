// TApplication over Qt's event loop. The wait of HandleMessage is Qt's own
// (QEventLoop::WaitForMoreEvents): the thread sleeps in the event dispatcher until a timer
// is due or an event is posted. Run is a QEventLoop that Terminate ends, so a handler that
// terminates from inside a nested loop of its own runs to its end first, its window still on
// screen.
#include "Application.h"

#include "WindowSystem.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <iostream>

namespace quorin {

namespace {

TApplication TheApplication;

std::string MessageOf(std::exception_ptr Error) {
  try {
    std::rethrow_exception(Error);
  } catch (const std::exception& E) {
    return E.what();
  } catch (...) {
    return "Unknown exception";
  }
}

}  // namespace

TApplication* const Application = &TheApplication;

TApplication::~TApplication() { FreeForms(); }

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TApplication::HandleMessage() {
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TApplication::Adopt(QObject* Form) {
  // The program's own application object outlives main; its forms must go while the Qt
  // application, which their destructors need, still exists.
  if (this == Application && FForms.empty()) qAddPostRoutine([] { Application->FreeForms(); });
  FForms.emplace_back(Form);
  if (!FMainForm) FMainForm = Form;
}

void TApplication::Run() {
  if (QObject* Form = MainForm()) QMetaObject::invokeMethod(Form, "show", Qt::DirectConnection);
  if (!FTerminated) {
    QEventLoop Loop;
    FRunLoop = &Loop;
    Loop.exec();
    FRunLoop = nullptr;
  }
  // Closing the main form left it on screen for as long as its handlers ran.
  if (QObject* Form = MainForm()) QMetaObject::invokeMethod(Form, "hide", Qt::DirectConnection);
}

void TApplication::FreeForms() {
  for (QPointer<QObject>& Form : FForms) delete Form.data();
  FForms.clear();
}

void TApplication::Terminate() {
  FTerminated = true;
  if (FRunLoop) FRunLoop->exit();
}

void TApplication::ShowException(const std::exception& E) {
  // A message that ends its own sentence gets no second period.
  std::string Text = E.what();
  if (!Text.ends_with('.')) Text += '.';
  if (TWindowSystem* System = WindowSystem())
    System->ShowError(FTitle, QString::fromStdString(Text));
  else
    std::cerr << FTitle.toStdString() << ": " << Text << std::endl;
}

void TApplication::ShowException(std::exception_ptr Error) { ShowException(Exception(MessageOf(Error))); }

void TApplication::Dispatch(const std::function<void()>& Handler) {
  // The report runs outside the catch block: its message box handles events for a while.
  std::exception_ptr Error;
  try {
    Handler();
  } catch (...) {
    Error = std::current_exception();
  }
  if (Error) ShowException(Error);
}

}  // namespace quorin
