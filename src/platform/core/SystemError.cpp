/*
 * Builds the text of a failed system call and throws it as an IOError; the overload with a path
 * appends it to `doing` after a space and leaves the rest to the other.
 */
#include "platform/core/SystemError.h"

#include <system_error>

#include "platform/core/Error.h"
#include "platform/core/PathText.h"

namespace tessaly {

QString systemErrorText(int error)
{
    return QString::fromStdString(std::system_category().message(error));
}

void throwSystemError(const QString& doing, const std::filesystem::path& path, int error)
{
    throwSystemError(doing + QLatin1Char(' ') + pathText(path), error);
}

void throwSystemError(const QString& doing, int error)
{
    throw IOError(doing + QStringLiteral(": ") + systemErrorText(error));
}

} // namespace tessaly
