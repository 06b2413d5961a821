/*
 * Turns an exception into one line of text for a reader. The exception_ptr overload rethrows what
 * it holds to recover the type, then hands a std::exception to the reference overload, which takes
 * the kind from an Error itself and from standardKind for the rest. Messages pass through
 * readableText, so bytes that are not UTF-8 show as \xHH.
 */
#include "platform/core/Error.h"

#include <filesystem>
#include <new>
#include <system_error>

#include "platform/core/PathText.h"

namespace tessaly {

namespace {

// The standard library's own failures, in words; the most derived classes first.
QString standardKind(const std::exception& error)
{
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        return QStringLiteral("Out of memory");
    }
    if (dynamic_cast<const std::filesystem::filesystem_error*>(&error) != nullptr) {
        return QStringLiteral("File system error");
    }
    // Stream failures (std::ios_base::failure) derive from std::system_error and end here too.
    if (dynamic_cast<const std::system_error*>(&error) != nullptr) {
        return QStringLiteral("System error");
    }
    if (dynamic_cast<const std::out_of_range*>(&error) != nullptr) {
        return QStringLiteral("Out of range");
    }
    if (dynamic_cast<const std::invalid_argument*>(&error) != nullptr) {
        return QStringLiteral("Invalid argument");
    }
    if (dynamic_cast<const std::length_error*>(&error) != nullptr) {
        return QStringLiteral("Too large");
    }
    return QStringLiteral("Internal error");
}

} // namespace

QString describeError(const std::exception& error)
{
    // Tested before standardKind, which knows nothing of Error and would call it an internal
    // error.
    if (const auto* ours = dynamic_cast<const Error*>(&error)) {
        return QStringLiteral("%1: %2").arg(QString::fromLatin1(ours->kindWords()), readableText(ours->what()));
    }
    const QString kind = standardKind(error);
    // std::bad_alloc's message is only its class name again ("std::bad_alloc"): the kind says it all.
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        return kind;
    }
    return QStringLiteral("%1: %2").arg(kind, readableText(error.what()));
}

QString describeError(std::exception_ptr error)
{
    try {
        // The pointer must hold an exception; rethrowing a null one is undefined.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describeError(e);
    } catch (...) {
        return QStringLiteral("Unknown error: an error of an unknown type");
    }
}

} // namespace tessaly
