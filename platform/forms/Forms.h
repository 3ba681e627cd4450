// TForm: a top-level window whose layout comes from a Qt Designer file, shown either
// modelessly (the main form) or modally (ShowModal, until its ModalResult is set).
//
// A form emits Created once its layout is set up (its OnCreate event), places itself when
// shown (centred on the screen, or at its design position Left/Top), gives the focus to its
// ActiveControl on every showing, and presses a push button on Enter: the focused one, else
// its default button. Its layout may set Position, BorderStyle, Left, Top and ActiveControl as
// properties. Screen readers see it as a frame, or a dialog with the dialog border, modal
// while shown modally, under the program's Qt application object (Accessibility.h).
// Left out: the other positions and border styles, MDI, docking, scaling.
#pragma once

#include <QElapsedTimer>
#include <QMargins>
#include <QString>
#include <QWidget>

namespace quorin {

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;

class TForm : public QWidget {
  Q_OBJECT
  Q_PROPERTY(TPosition Position READ Position WRITE SetPosition)
  Q_PROPERTY(TFormBorderStyle BorderStyle READ BorderStyle WRITE SetBorderStyle)
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(QString ActiveControl READ ActiveControl WRITE SetActiveControl)

public:
  // poDesigned: shown at Left, Top. poScreenCenter: centred on the screen whenever shown.
  enum TPosition { poDesigned, poScreenCenter };
  Q_ENUM(TPosition)
  // bsSizeable: the usual resizable window with minimise and maximise boxes.
  // bsDialog: fixed size, title bar with system menu and close box only.
  enum TFormBorderStyle { bsSizeable, bsDialog };
  Q_ENUM(TFormBorderStyle)

  // A top-level window (Parent nullptr: the application owns forms through CreateForm).
  explicit TForm(QWidget* Parent = nullptr);

  TPosition Position() const { return FPosition; }
  void SetPosition(TPosition Value) { FPosition = Value; }
  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle Value);
  // The outer window's position on the screen.
  int Left() const { return x(); }
  void SetLeft(int Value) { move(Value, y()); }
  int Top() const { return y(); }
  void SetTop(int Value) { move(x(), Value); }
  // The object name of the child that receives the focus whenever the form is shown.
  const QString& ActiveControl() const { return FActiveControl; }
  void SetActiveControl(const QString& Name) { FActiveControl = Name; }

  TModalResult ModalResult() const { return FModalResult; }
  // While the form is shown modally, a value other than mrNone ends ShowModal.
  void SetModalResult(TModalResult Value) { FModalResult = Value; }

  // Shows the form application-modal (every other window refuses input) and handles events
  // until ModalResult is not mrNone, then hides the form (it is not freed) and returns that
  // result. Returns mrCancel, without showing the form, once the application is terminating,
  // and mrCancel when it starts terminating meanwhile.
  // Raises EInvalidOperation "Cannot make a visible window modal" when the form is visible.
  TModalResult ShowModal();
  // A modal form: ModalResult := mrCancel. The main form: makes the application terminate;
  // the window stays shown until Run has ended (a handler still running stays usable). Any
  // other form: hides it. Closing the window from its frame does the same.
  void Close();

  void setVisible(bool Visible) override;

signals:
  // The OnCreate event, emitted once by DoCreate.
  void Created();

protected:
  // Called by a descendant at the end of its constructor, once its layout is set up.
  void DoCreate() { emit Created(); }

  bool event(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  // The widths of the window frame's sides; none while the frame is not known yet (a window
  // manager puts it around the window a little after it is shown).
  virtual QMargins FrameMargins() const;

private:
  // Centres the whole frame, as far as it is known.
  void PlaceOnScreen();
  // True when an update request comes within a display frame of the last paint: it is then
  // delivered again once the frame is over.
  bool DeferPaint();

  TPosition FPosition = poDesigned;
  TFormBorderStyle FBorderStyle = bsSizeable;
  QString FActiveControl;
  TModalResult FModalResult = mrNone;
  bool FInModalLoop = false;
  // Shown centred before its frame was known: centred again once it is.
  bool FCentreOnFrame = false;
  QElapsedTimer FLastPaint;
  bool FPaintDeferred = false;
};

}  // namespace quorin
