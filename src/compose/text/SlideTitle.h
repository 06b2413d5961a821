#pragma once

#include <vector>

#include <QRect>
#include <QSize>
#include <QString>

namespace tessaly {

// One line of text as the engine found it on a slide.
struct TextLine {
    QString text;
    QRect box; // in the slide's pixels
    int size = 0; // the line's letter height in pixels, ascenders included: how large its type is
    float confidence{}; // 0..100
};

// The slide's heading as a person reads it: the largest text near the top, wrapped onto as many lines
// as it takes ("Eigenvalues and" + "Eigenvectors" is one title). A page number, a date or a logo's
// words in a corner are not it, nor are lines the engine barely made out. Empty when the slide has
// no such text.
QString slideTitle(const std::vector<TextLine>& lines, QSize page);

// The lines worth keeping as the slide's text, one a line, in reading order.
QString slideBodyText(const std::vector<TextLine>& lines);

} // namespace tessaly
