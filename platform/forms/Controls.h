// Reading and setting the texts of controls as the program's short strings (UTF-8, at most
// ShortStringLength characters read back).
#pragma once

#include <string>

class QLabel;
class QLineEdit;

// The edit's text, cut to at most ShortStringLength characters.
std::string Text(const QLineEdit* Edit);

// Sets the label's caption. A label that does not wrap grows or shrinks with its text (its
// top-left corner stays); a wrapping label keeps its size.
void SetCaption(QLabel* Label, const std::string& Caption);
