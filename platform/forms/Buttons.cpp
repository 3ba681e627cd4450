/*
 * Passes a button's modal result to its form on a click and draws the glyph at a fixed distance
 * from the left edge. The constructor connects clicked to GiveModalResult; a form in its ShowModal
 * loop then sees a result other than mrNone and ends the loop.
 */
#include "Buttons.h"

#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace quorin {

TBitBtn::TBitBtn(QWidget* Parent) : QPushButton(Parent) {
  connect(this, &QPushButton::clicked, this, &TBitBtn::GiveModalResult);
}

void TBitBtn::SetKind(TBitBtnKind Value) {
  FKind = Value;
  if (Value != bkOK) return;
  if (text().isEmpty()) setText("OK");
  setIcon(style()->standardIcon(QStyle::SP_DialogOkButton, nullptr, this));
  setDefault(true);
  FModalResult = mrOk;
}

void TBitBtn::SetMargin(int Value) {
  FMargin = Value;
  update();
}

void TBitBtn::GiveModalResult() {
  if (FModalResult == mrNone) return;
  // In a window that is no TForm the click gives its result to nobody.
  if (auto* Form = qobject_cast<TForm*>(window())) Form->SetModalResult(FModalResult);
}

void TBitBtn::paintEvent(QPaintEvent* Event) {
  if (FMargin < 0 || icon().isNull()) {
    QPushButton::paintEvent(Event);
    return;
  }
  QStylePainter Painter(this);
  QStyleOptionButton Option;
  initStyleOption(&Option);
  const QString Caption = Option.text;
  // Caption and icon leave the option so that the style draws only the bevel; both are drawn
  // separately below.
  Option.text.clear();
  Option.icon = QIcon();
  Painter.drawControl(QStyle::CE_PushButton, Option);  // bevel and focus frame

  const QSize GlyphSize = iconSize();
  const QRect Glyph(FMargin, (height() - GlyphSize.height()) / 2, GlyphSize.width(),
                    GlyphSize.height());
  const QIcon::Mode Mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
  Painter.drawPixmap(Glyph, icon().pixmap(GlyphSize, devicePixelRatio(), Mode));

  QRect Space = style()->subElementRect(QStyle::SE_PushButtonContents, &Option, this);
  // QRect::right() is the last pixel inside: a 16 pixel wide glyph at margin 4 ends at 19, so the
  // caption's space starts at 20.
  Space.setLeft(Glyph.right() + 1);
  Painter.drawItemText(Space, Qt::AlignCenter | Qt::TextShowMnemonic, palette(), isEnabled(),
                       Caption, QPalette::ButtonText);
}

}  // namespace quorin
