#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <QString>
#include <QStringView>

namespace tessaly {

// Paths on Linux are bytes, and not every name on disk is UTF-8 (an old archive's Latin-1
// "Aufnahme M\xe4rz.m4a"). Two ways to carry such bytes as text:

// For a reader: valid UTF-8 as it is, every other byte as \xHH. A message built from it shows the
// name as it can be typed back in a shell ($'...'), and never drops a byte.
QString readableText(std::string_view bytes);
inline QString pathText(const std::filesystem::path& path)
{
    return readableText(path.native());
}

// Without loss, for text that goes back to bytes (the words of the command line): valid UTF-8 as it
// is, every other byte b as the lone surrogate U+DC00 + b, which no valid UTF-8 decodes to.
// argumentBytes reverses it exactly; on text of any other origin it is plain UTF-8.
QString argumentText(std::string_view bytes);
std::string argumentBytes(QStringView text);
inline std::filesystem::path argumentPath(QStringView text)
{
    return std::filesystem::path(argumentBytes(text));
}

} // namespace tessaly
