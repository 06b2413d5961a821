#pragma once

#include <cstdint>

#include <QString>

namespace tessaly {

// Formats a composite format pattern ("slide{0:D3}.png") with one integer argument (index 0).
// FormatError naming the template for anything it cannot format.
//
// Supported: literal text, "{{" and "}}" for literal braces, and format items "{0[,alignment][:format]}".
// The alignment is a minimum width (positive pads on the left, negative on the right). The format is
// empty, a standard one ("D"/"d", "X"/"x", each with an optional precision) or a custom digit pattern
// made of '0', '#', ',' and literal text. Numbers are written as in the invariant culture: none of these
// formats emits a culture-specific character other than the minus sign, and the group separator is ','.
QString formatComposite(const QString& pattern, std::int32_t argument);

} // namespace tessaly
