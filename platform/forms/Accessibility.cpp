#include "Accessibility.h"

#include "Forms.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFrame>

namespace quorin {

namespace {

class TFormAccessible : public QAccessibleWidget {
public:
  explicit TFormAccessible(TForm* Form) : QAccessibleWidget(Form, QAccessible::Window) {}

  // Asked each time: the layout sets the border style after the form was made.
  QAccessible::Role role() const override {
    return Form()->BorderStyle() == TForm::bsDialog ? QAccessible::Dialog : QAccessible::Window;
  }
  QAccessible::State state() const override {
    QAccessible::State State = QAccessibleWidget::state();
    State.modal = Form()->isModal() && Form()->isVisible();
    return State;
  }

private:
  const TForm* Form() const { return static_cast<const TForm*>(object()); }
};

class TFrameAccessible : public QAccessibleWidget {
public:
  explicit TFrameAccessible(QFrame* Frame) : QAccessibleWidget(Frame, QAccessible::Pane) {}

  // A filler is what screen readers pass over: a shape that only takes up room.
  QAccessible::Role role() const override { return Decorative() ? QAccessible::Client : QAccessible::Pane; }
  // Only a name given on purpose: Qt would lend it the caption of the group box around it.
  QString text(QAccessible::Text Kind) const override {
    if (Kind == QAccessible::Name) return widget()->accessibleName();
    return QAccessibleWidget::text(Kind);
  }

private:
  bool Decorative() const {
    return !widget()->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  }
};

QAccessibleInterface* FormsFactory(const QString& /*ClassName*/, QObject* Object) {
  // A form or a frame that is being destroyed has lost its class already and is left to Qt.
  if (auto* Form = qobject_cast<TForm*>(Object)) return new TFormAccessible(Form);
  // Exactly a QFrame: the controls derived from it (labels and the like) keep Qt's description.
  if (Object && Object->metaObject() == &QFrame::staticMetaObject)
    return new TFrameAccessible(static_cast<QFrame*>(Object));
  return nullptr;
}

}  // namespace

void InstallFormsAccessibility() {
  static bool Installed = false;
  if (Installed) return;
  Installed = true;
  QAccessible::installFactory(FormsFactory);
}

}  // namespace quorin
