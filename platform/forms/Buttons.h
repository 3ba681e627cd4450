// TBitBtn: a push button with a glyph, and the bitmap button kinds that a dialog needs.
//
// A button of the kind bkOK reads "OK" unless its layout gives a caption, shows the style's
// OK glyph, is its window's default button (Enter presses it) and sets the ModalResult of the
// form that holds it to mrOk when pressed, which closes a modal form. The glyph sits Margin
// pixels from the left edge and the caption is centred in the space to its right; a negative
// Margin centres glyph and caption together. Left out: the other kinds, Layout and Spacing,
// glyphs with several images.
#pragma once

#include "Forms.h"

#include <QPushButton>

namespace quorin {

class TBitBtn : public QPushButton {
  Q_OBJECT
  Q_PROPERTY(TBitBtnKind Kind READ Kind WRITE SetKind)
  Q_PROPERTY(int ModalResult READ ModalResult WRITE SetModalResult)
  Q_PROPERTY(int Margin READ Margin WRITE SetMargin)

public:
  enum TBitBtnKind { bkCustom, bkOK };
  Q_ENUM(TBitBtnKind)

  explicit TBitBtn(QWidget* Parent = nullptr);

  TBitBtnKind Kind() const { return FKind; }
  void SetKind(TBitBtnKind Value);
  // Given to the form that holds the button when it is pressed; mrNone gives nothing.
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value) { FModalResult = Value; }
  int Margin() const { return FMargin; }
  void SetMargin(int Value);

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  void GiveModalResult();

  TBitBtnKind FKind = bkCustom;
  TModalResult FModalResult = mrNone;
  int FMargin = -1;
};

}  // namespace quorin
