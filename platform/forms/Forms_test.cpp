/*
 * Checks how forms are shown, focused, placed, painted and closed. Modal cases hand an action to
 * WhenModal and then block in ShowModal, whose loop runs until that action has set a result or
 * terminated the application. Frames and key presses are simulated by events sent straight to the
 * widgets, so those checks need neither a window manager nor a keyboard. Cases that terminate the
 * application run in child processes and report through their exit status.
 */
#include "Application.h"
#include "Buttons.h"
#include "Forms.h"
#include "Modal.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMoveEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace quorin {

namespace {

class FormsTest : public testing::Test {
protected:
  // The forms are locals of the test bodies, so they are already destroyed when this runs.
  void TearDown() override { EXPECT_TRUE(NoWindowLeft()); }
};

void PressReturn(QWidget* Target) {
  QKeyEvent Press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(Target, &Press);
}

TEST_F(FormsTest, ShowModalOfAVisibleFormRaises) {
  TForm Form;
  Form.show();
  try {
    Form.ShowModal();
    FAIL() << "no exception";
  } catch (const EInvalidOperation& E) {
    EXPECT_EQ("Cannot make a visible window modal", E.Message());
  }
  // ShowModal throws before it builds the guard that hides the form, so the form stays as it was.
  EXPECT_TRUE(Form.isVisible());
}

TEST_F(FormsTest, ShowModalEndsWithTheResultAndHidesTheForm) {
  struct Case {
    const char* Label;
    std::function<void(TForm&)> End;
    TModalResult Expected;
  };
  // A result set directly comes back unchanged, here 7. Both ways of closing end in closeEvent,
  // which refuses the event during a modal showing and sets mrCancel instead; the loop then ends
  // by itself.
  const Case Cases[] = {
      {"ModalResult set", [](TForm& F) { F.SetModalResult(7); }, 7},
      {"Close", [](TForm& F) { F.Close(); }, mrCancel},
      {"closed from its frame", [](TForm& F) { F.close(); }, mrCancel},
  };
  for (const Case& C : Cases) {
    TForm Form;
    QWidget* Seen = nullptr;
    // The action must be in place before ShowModal, which does not return until a result is set.
    WhenModal([&](QWidget* Modal) {
      Seen = Modal;
      C.End(Form);
    });
    EXPECT_EQ(C.Expected, Form.ShowModal()) << C.Label;
    EXPECT_EQ(&Form, Seen) << C.Label;
    EXPECT_FALSE(Form.isVisible()) << C.Label;
    // The guard in ShowModal has hidden the form and reset its modality by the time the result
    // arrives here.
    EXPECT_EQ(nullptr, QApplication::activeModalWidget()) << C.Label;
  }
}

// The click travels from the button's clicked signal through GiveModalResult to SetModalResult of
// the enclosing form.
TEST_F(FormsTest, AnOkButtonEndsTheModalShowingWithOk) {
  TForm Form;
  auto* Ok = new TBitBtn(&Form);
  Ok->SetKind(TBitBtn::bkOK);
  EXPECT_EQ("OK", Ok->text());
  EXPECT_TRUE(Ok->isDefault());
  EXPECT_FALSE(Ok->icon().isNull());
  WhenModal([&](QWidget*) { Ok->click(); });
  EXPECT_EQ(mrOk, Form.ShowModal());
  // Shown again, it looks and answers the same.
  WhenModal([&](QWidget*) { PressReturn(Ok); });
  // ShowModal sets the result back to mrNone first; with the mrOk of the first showing still
  // there, the second would end before any key was pressed.
  EXPECT_EQ(mrOk, Form.ShowModal());
}

TEST_F(FormsTest, ReturnPressesTheFocusedButtonElseTheDefaultOne) {
  TForm Form;
  auto* Plain = new QPushButton("Plain", &Form);
  auto* Default = new QPushButton("Default", &Form);
  auto* Edit = new QLineEdit(&Form);
  Default->setDefault(true);
  int PlainClicks = 0, DefaultClicks = 0;
  QObject::connect(Plain, &QPushButton::clicked, [&] { ++PlainClicks; });
  QObject::connect(Default, &QPushButton::clicked, [&] { ++DefaultClicks; });
  Form.show();
  // setFocus makes the button the form's focusWidget, which TForm::keyPressEvent looks at before
  // it searches for a default button.
  Plain->setFocus();
  PressReturn(Plain);
  EXPECT_EQ(1, PlainClicks);
  EXPECT_EQ(0, DefaultClicks);
  Edit->setFocus();
  // The line edit leaves Return unaccepted, so the event goes on to the form, which finds no
  // focused push button and clicks the default one.
  PressReturn(Edit);
  EXPECT_EQ(1, PlainClicks);
  EXPECT_EQ(1, DefaultClicks);
}

TEST_F(FormsTest, PlacesItselfAndFocusesItsActiveControlWhenShown) {
  TForm Centred;
  Centred.resize(200, 100);
  Centred.SetPosition(TForm::poScreenCenter);
  Centred.show();
  const QPoint ScreenCentre = Centred.screen()->availableGeometry().center();
  // Halving odd differences and QRect::center() both round to whole pixels, hence the tolerance of
  // 2 over both axes together.
  EXPECT_LE((Centred.frameGeometry().center() - ScreenCentre).manhattanLength(), 2);

  TForm Designed;
  auto* Second = new QLineEdit(&Designed);
  new QLineEdit(&Designed);
  Second->setObjectName("Second");
  // SetLeft and SetTop each move the window along one axis and keep the other, so their order does
  // not matter.
  Designed.SetLeft(277);
  Designed.SetTop(16);
  // The control is looked up by its object name at each showing, so the name has to be set before
  // show.
  Designed.SetActiveControl("Second");
  Designed.show();
  EXPECT_EQ(QPoint(277, 16), Designed.pos());
  EXPECT_EQ(Second, Designed.focusWidget());
}

// A window manager puts its frame, title bar and all, around a window a moment after it was
// shown; the window learns of it when the frame moves it.
class FramedLater : public TForm {
public:
  QMargins Frame;

protected:
  // Stands in for the real frame: with the initial empty margins the form counts as not yet framed
  // and remembers to centre itself again.
  QMargins FrameMargins() const override { return Frame; }
};

TEST_F(FormsTest, ACentredFormIsCentredByItsWholeFrameOnceTheFrameIsKnown) {
  FramedLater Form;
  Form.resize(313, 335);
  Form.SetPosition(TForm::poScreenCenter);
  Form.show();
  const QPoint ScreenCentre = Form.screen()->availableGeometry().center();
  // The outer rectangle is computed by hand, since frameGeometry knows nothing of the pretended
  // margins.
  const auto OffCentre = [&] {
    const QRect Outer(Form.pos(), Form.size().grownBy(Form.Frame));  // pos: the frame's corner
    return (Outer.center() - ScreenCentre).manhattanLength();
  };
  EXPECT_LE(OffCentre(), 1) << "as far as the frame is known";

  Form.Frame = QMargins(1, 24, 1, 1);
  // A move event with margins present is what TForm::event waits for. The outer size grows from
  // 313 x 335 to 315 x 360, so centring again shifts the corner 1 pixel left and 12 or 13 up.
  QMoveEvent Framed(Form.geometry().topLeft() + QPoint(1, 24), Form.geometry().topLeft());
  QApplication::sendEvent(&Form, &Framed);
  EXPECT_LE(OffCentre(), 1) << "once the frame is known";

  // From then on the window stays where the user puts it.
  Form.move(10, 10);
  // The first such event cleared the request to centre, so the same event now leaves the position
  // alone.
  QApplication::sendEvent(&Form, &Framed);
  EXPECT_EQ(QPoint(10, 10), Form.pos());
}

// A label that counts how often it is painted and notes the text it painted last.
class PaintCountingLabel : public QLabel {
public:
  using QLabel::QLabel;
  int Paints = 0;
  QString Painted;

protected:
  void paintEvent(QPaintEvent* Event) override {
    ++Paints;
    Painted = text();
    QLabel::paintEvent(Event);
  }
};

TEST_F(FormsTest, PaintsAtMostOncePerFrameAndPaintsTheLastChange) {
  TForm Form;
  auto* Label = new PaintCountingLabel("0", &Form);
  Form.show();
  QElapsedTimer Took;
  Took.start();
  // Each round changes the text and lets the form handle its update request; requests that come
  // within 16 ms of the last paint are held back by DeferPaint.
  for (int I = 1; I <= 500; ++I) {
    Label->setText(QString::number(I));
    Application->ProcessMessages();
  }
  // A run of 100 ms allows 100 / 16 + 2 = 8 paints; the extra 2 leave room for a paint at the
  // showing, before the clock started, and for a frame only partly over.
  const qint64 Frames = Took.elapsed() / 16 + 2;
  EXPECT_LE(Label->Paints, Frames) << "painted more often than once per frame";
  // The last text may still wait for the timer of DeferPaint, so events are handled until it is
  // painted; the limit of 2 seconds turns a lost paint into a failure instead of an endless loop.
  QElapsedTimer Settle;
  Settle.start();
  while (Label->Painted != "500" && !Settle.hasExpired(2000)) Application->ProcessMessages();
  EXPECT_EQ(Label->Painted, "500") << "the last change was never painted";
}

TEST_F(FormsTest, ADialogFrameHasAFixedSizeAndNoMinimiseOrMaximiseBox) {
  TForm Form;
  Form.SetBorderStyle(TForm::bsDialog);
  // The size must be set before show, because setVisible fixes a dialog at the size it has when it
  // appears.
  Form.resize(337, 380);
  Form.show();
  EXPECT_EQ(QSize(337, 380), Form.minimumSize());
  EXPECT_EQ(QSize(337, 380), Form.maximumSize());
  EXPECT_FALSE(Form.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(Form.windowFlags() & Qt::WindowCloseButtonHint);
}

// Termination cannot be undone in a process: these run in a child process of their own.
TEST(FormsTerminationTest, ClosingTheMainFormTerminatesAndModalShowingsAnswerCancel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Main is created first and so becomes the main form; closing Other must not terminate. Statuses
  // 10 to 13 name the step that failed, apart from mrCancel, which is 2. Run finds the application
  // terminated, skips its loop and only hides the main form.
  EXPECT_EXIT(
      {
        TForm* Main = nullptr;
        TForm* Other = nullptr;
        Application->CreateForm(Main);
        Application->CreateForm(Other);
        Main->show();
        Other->Close();
        if (Application->Terminated()) std::_Exit(10);
        Main->windowHandle()->close();  // from its frame, through the window system
        // The main form stays on screen until Run has ended.
        if (!Application->Terminated() || !Main->isVisible()) std::_Exit(11);
        const TModalResult Result = Other->ShowModal();
        if (Other->isVisible()) std::_Exit(12);
        Application->Run();
        std::_Exit(Main->isVisible() ? 13 : Result);
      },
      testing::ExitedWithCode(mrCancel), "");
}

TEST(FormsTerminationTest, AModalShowingEndsWithCancelWhenTheApplicationTerminates) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // ShowModal answers mrCancel when its loop ends through termination, whatever result was set.
  // Status 12 tells that the form was left visible.
  EXPECT_EXIT(
      {
        TForm Form;
        WhenModal([](QWidget*) { Application->Terminate(); });
        const TModalResult Result = Form.ShowModal();
        std::_Exit(Form.isVisible() ? 12 : Result);
      },
      testing::ExitedWithCode(mrCancel), "");
}

}  // namespace

}  // namespace quorin
