#include "Forms.h"

#include "Application.h"
#include "quorin/Exceptions.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace quorin {

TForm::TForm(QWidget* Parent) : QWidget(Parent, Qt::Window) {}

void TForm::SetBorderStyle(TFormBorderStyle Value) {
  FBorderStyle = Value;
  if (Value == bsDialog)
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
  else
    setWindowFlags(Qt::Window);
}

void TForm::setVisible(bool Visible) {
  const bool Appearing = Visible && !isVisible();
  if (Appearing) {
    if (FBorderStyle == bsDialog) setFixedSize(size());
    if (FPosition == poScreenCenter) PlaceOnScreen();
    if (!FActiveControl.isEmpty())
      if (QWidget* Control = findChild<QWidget*>(FActiveControl)) Control->setFocus();
  }
  QWidget::setVisible(Visible);
  if (!Visible) FCentreOnFrame = false;
  if (Appearing) {
    // The frame's size is known once the window is up or, under a window manager, only once
    // the frame has been put around it (see event).
    if (FPosition == poScreenCenter) {
      PlaceOnScreen();
      FCentreOnFrame = FrameMargins().isNull();
    }
    // Without a window manager nobody else would give the new window the keyboard.
    raise();
    activateWindow();
  }
}

bool TForm::event(QEvent* Event) {
  if (Event->type() == QEvent::UpdateRequest && DeferPaint()) return true;
  // A frame put around the window moves or resizes it.
  if (FCentreOnFrame && (Event->type() == QEvent::Move || Event->type() == QEvent::Resize) &&
      !FrameMargins().isNull()) {
    FCentreOnFrame = false;
    PlaceOnScreen();
  }
  const bool Handled = QWidget::event(Event);
  // The focused control shows its focus from the start, as it does once keys were used.
  if (Event->type() == QEvent::WindowActivate) setAttribute(Qt::WA_KeyboardFocusChange);
  return Handled;
}

// A form paints at most once per display frame. A window whose labels change a thousand
// times a second (a continuous test run) would otherwise spend most of its time painting
// frames that no screen shows. The repaint manager posts no further update request until
// this one is delivered, so the changes made meanwhile are painted together.
bool TForm::DeferPaint() {
  constexpr qint64 FrameMs = 16;
  if (!FLastPaint.isValid() || FLastPaint.elapsed() >= FrameMs) {
    FLastPaint.start();
    return false;
  }
  if (!FPaintDeferred) {
    FPaintDeferred = true;
    QTimer::singleShot(int(FrameMs - FLastPaint.elapsed()), Qt::PreciseTimer, this, [this] {
      FPaintDeferred = false;
      QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest));
    });
  }
  return true;
}

void TForm::PlaceOnScreen() {
  QScreen* Screen = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!Screen) return;
  const QRect Available = Screen->availableGeometry();
  const QSize Outer = size().grownBy(FrameMargins());
  move(Available.x() + (Available.width() - Outer.width()) / 2,
       Available.y() + (Available.height() - Outer.height()) / 2);
}

QMargins TForm::FrameMargins() const {
  const QRect Frame = frameGeometry();
  const QRect Client = geometry();
  return {Client.left() - Frame.left(), Client.top() - Frame.top(), Frame.right() - Client.right(),
          Frame.bottom() - Client.bottom()};
}

TModalResult TForm::ShowModal() {
  if (isVisible()) throw EInvalidOperation("Cannot make a visible window modal");
  if (Application->Terminated()) return mrCancel;

  // Hides the form on every way out and hands the keyboard back, as the window system would.
  struct EndModal {
    TForm* Form;
    QPointer<QWidget> PreviouslyActive = QApplication::activeWindow();
    ~EndModal() {
      Form->FInModalLoop = false;
      Form->hide();
      Form->setWindowModality(Qt::NonModal);
      if (PreviouslyActive && PreviouslyActive->isVisible()) PreviouslyActive->activateWindow();
    }
  } Guard{this};
  FModalResult = mrNone;
  setWindowModality(Qt::ApplicationModal);
  show();
  FInModalLoop = true;
  while (FModalResult == mrNone && !Application->Terminated()) Application->HandleMessage();
  if (Application->Terminated()) FModalResult = mrCancel;
  return FModalResult;
}

void TForm::Close() { close(); }

void TForm::closeEvent(QCloseEvent* Event) {
  if (FInModalLoop) {
    // ShowModal hides the form once it sees the result.
    Event->ignore();
    FModalResult = mrCancel;
    return;
  }
  if (this == Application->MainForm()) {
    // Run hides the window once its loop has ended. Until then a handler may still be running
    // (a continuous test run) and must stay within the user's reach.
    Event->ignore();
    Application->Terminate();
    return;
  }
  Event->accept();
}

void TForm::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
    auto* Button = qobject_cast<QPushButton*>(focusWidget());
    if (!Button || !Button->isEnabled()) {
      Button = nullptr;
      for (QPushButton* Candidate : findChildren<QPushButton*>())
        if (Candidate->isDefault() && Candidate->isEnabled() && Candidate->isVisible()) {
          Button = Candidate;
          break;
        }
    }
    if (Button) {
      Button->click();
      return;
    }
  }
  QWidget::keyPressEvent(Event);
}

}  // namespace quorin
