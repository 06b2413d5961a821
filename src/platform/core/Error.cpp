#include "platform/core/Error.h"

#include <typeinfo>

namespace tessaly {

QString describeError(const std::exception& error)
{
    if (const auto* ours = dynamic_cast<const Error*>(&error)) {
        return QStringLiteral("%1: %2").arg(QString::fromLatin1(ours->kind()), QString::fromStdString(ours->what()));
    }
    // Errors of the standard library and Qt: the type is the best kind we have.
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(typeid(error).name()), QString::fromStdString(error.what()));
}

QString describeError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describeError(e);
    } catch (...) {
        return QStringLiteral("UnknownError: an error of an unknown type");
    }
}

} // namespace tessaly
