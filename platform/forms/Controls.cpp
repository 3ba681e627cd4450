#include "Controls.h"

#include "SysUtils.h"

#include <QLabel>
#include <QLineEdit>

std::string Text(const QLineEdit* Edit) {
  return CutToChars(Edit->text().toStdString(), ShortStringLength);
}

void SetCaption(QLabel* Label, const std::string& Caption) {
  Label->setText(QString::fromStdString(Caption));
  if (!Label->wordWrap()) Label->resize(Label->sizeHint());
}
