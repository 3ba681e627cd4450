#include "Controls.h"

#include "SysUtils.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <vector>

namespace quorin {

namespace {

// Fits the labels of one window to their captions just before the window paints. Measuring a
// caption lays out its text, which cost a continuous test run more than all its painting did;
// so a label that changes many times between two frames is measured once.
class TCaptionFitter : public QObject {
  Q_OBJECT
public:
  // The size of a label that grows with its caption is fixed by that caption; saying so also
  // spares its parent a layout request at every change of text.
  static void Fit(QLabel* Label) { Label->setFixedSize(Label->sizeHint()); }

  // Fits Label before its window paints next.
  static void FitBeforePaint(QLabel* Label) {
    QWidget* Window = Label->window();
    auto* Fitter = Window->findChild<TCaptionFitter*>(QString(), Qt::FindDirectChildrenOnly);
    if (!Fitter) Fitter = new TCaptionFitter(Window);
    for (const QPointer<QLabel>& Pending : Fitter->FPending)
      if (Pending == Label) return;
    Fitter->FPending.emplace_back(Label);
  }

protected:
  bool eventFilter(QObject* /*Watched*/, QEvent* Event) override {
    if (Event->type() == QEvent::UpdateRequest || Event->type() == QEvent::Hide) FitAll();
    return false;
  }

private:
  explicit TCaptionFitter(QWidget* Window) : QObject(Window) { Window->installEventFilter(this); }

  void FitAll() {
    std::vector<QPointer<QLabel>> Labels;
    Labels.swap(FPending);
    for (const QPointer<QLabel>& Label : Labels)
      if (Label) Fit(Label);
  }

  std::vector<QPointer<QLabel>> FPending;
};

}  // namespace

std::string Text(const QLineEdit* Edit) {
  return CutToChars(Edit->text().toStdString(), ShortStringLength);
}

void SetCaption(QLabel* Label, const std::string& Caption) {
  const QString Text = QString::fromStdString(Caption);
  if (Text == Label->text()) return;
  if (Label->wordWrap()) {
    // Keeps its size (fixed: no layout request either); what does not fit stays in reach.
    Label->setFixedSize(Label->size());
    Label->setToolTip(Text);
    Label->setAccessibleDescription(Text);
    Label->setText(Text);
    return;
  }
  Label->setText(Text);
  if (Label->isVisible())
    TCaptionFitter::FitBeforePaint(Label);
  else
    TCaptionFitter::Fit(Label);
}

}  // namespace quorin

#include "Controls.moc"
