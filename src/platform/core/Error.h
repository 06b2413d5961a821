#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include <QString>

namespace tessaly {

// Every failure we raise carries a kind (what sort of failure it is) and a message that names what
// failed and on which input. The page shows both, so the kind names are part of what users read.
class Error : public std::runtime_error {
public:
    Error(const char* kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Error(const char* kind, const QString& message) : Error(kind, message.toStdString()) {}

    const char* kind() const noexcept { return kind_; }

private:
    const char* kind_;
};

#define TESSALY_ERROR_KIND(Name)                                                        \
    class Name : public Error {                                                         \
    public:                                                                             \
        explicit Name(const std::string& message) : Error(#Name, message) {}            \
        explicit Name(const QString& message) : Error(#Name, message) {}                \
    }

// An operation that cannot run in the current state (an empty list, a missing track).
TESSALY_ERROR_KIND(InvalidOperationError);
// A value handed in that is not acceptable (a bad file name, a missing file handle).
TESSALY_ERROR_KIND(InvalidArgumentError);
// A value outside the range an operation can work with (a recording shorter than the slides).
TESSALY_ERROR_KIND(OutOfRangeError);
// A file or folder operation that the system refused.
TESSALY_ERROR_KIND(IOError);
// Malformed or unexpected JSON.
TESSALY_ERROR_KIND(JsonError);
// A template or number that cannot be formatted.
TESSALY_ERROR_KIND(FormatError);
// A transfer that could not be carried out, or whose response was not a success.
TESSALY_ERROR_KIND(NetworkError);
// Media that cannot be read, decoded or written.
TESSALY_ERROR_KIND(MediaError);
// Work that stopped because it ran out of time or was asked to stop.
TESSALY_ERROR_KIND(OperationCanceledError);

#undef TESSALY_ERROR_KIND

// "Kind: message" for any exception, for the page's error text and the command line.
QString describeError(const std::exception& error);
QString describeError(std::exception_ptr error);

} // namespace tessaly
