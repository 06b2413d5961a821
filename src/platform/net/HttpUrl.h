#pragma once

#include <QString>

namespace tessaly {

// Whether text is an absolute http or https address that libcurl accepts as it is: the address is sent
// exactly as given, so nothing is encoded or guessed here.
bool isHttpUrl(const QString& text);

} // namespace tessaly
