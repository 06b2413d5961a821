#pragma once

#include <QString>

class QLabel;

namespace tessaly {

// Shows `text` in the label on one line, shortened in the middle ("/home/…/week1") whenever the label
// is narrower than the text, so that a long path is never cut off at its end; the whole text is the
// label's tool tip and accessible description. The label keeps the text and shortens it again on
// every resize.
void showElided(QLabel* label, const QString& text);

// The whole text last given to showElided; the label's own text for any other label.
QString fullText(const QLabel* label);

} // namespace tessaly
