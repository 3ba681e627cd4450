// Reading and setting the texts of controls as the program's short strings (UTF-8, at most
// ShortStringLength characters read back).
#pragma once

#include <string>

class QLabel;
class QLineEdit;

namespace quorin {

// The edit's text, cut to at most ShortStringLength characters.
std::string Text(const QLineEdit* Edit);

// Sets the label's caption; text() reads it back at once. A label that does not wrap grows or
// shrinks with its text (its top-left corner stays): at once while it is hidden, else before
// its window paints next, so that a caption changing a thousand times a second is measured
// once per frame. A wrapping label keeps its size; the whole caption is also its tooltip and
// its accessible description, for when it does not fit.
void SetCaption(QLabel* Label, const std::string& Caption);

}  // namespace quorin
