#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include <QString>

namespace tessaly {

// Every failure we raise carries a kind (what sort of failure it is) and a message that names what
// failed and on which input. The page and the command line show both: the kind as words a user reads
// ("Network error"), the class name (kind()) only for code and tests that tell kinds apart.
class Error : public std::runtime_error {
public:
    Error(const char* kind, const char* kindWords, const std::string& message)
        : std::runtime_error(message), kind_(kind), kindWords_(kindWords)
    {
    }
    Error(const char* kind, const char* kindWords, const QString& message)
        : Error(kind, kindWords, message.toStdString())
    {
    }

    const char* kind() const noexcept { return kind_; }
    const char* kindWords() const noexcept { return kindWords_; }

private:
    const char* kind_;
    const char* kindWords_;
};

#define TESSALY_ERROR_KIND(Name, Words)                                                                                \
    class Name : public Error {                                                                                        \
    public:                                                                                                            \
        explicit Name(const std::string& message) : Error(#Name, Words, message) {}                                    \
        explicit Name(const QString& message) : Error(#Name, Words, message) {}                                        \
    }

// An operation that cannot run in the current state (an empty list, a missing track).
TESSALY_ERROR_KIND(InvalidOperationError, "Invalid operation");
// A value handed in that is not acceptable (a bad file name, a missing file handle).
TESSALY_ERROR_KIND(InvalidArgumentError, "Invalid argument");
// A value outside the range an operation can work with (a recording shorter than the slides).
TESSALY_ERROR_KIND(OutOfRangeError, "Out of range");
// A file or folder operation that the system refused.
TESSALY_ERROR_KIND(IOError, "I/O error");
// Malformed or unexpected JSON.
TESSALY_ERROR_KIND(JsonError, "JSON error");
// A template or number that cannot be formatted.
TESSALY_ERROR_KIND(FormatError, "Format error");
// A transfer that could not be carried out, or whose response was not a success.
TESSALY_ERROR_KIND(NetworkError, "Network error");
// Media that cannot be read, decoded or written.
TESSALY_ERROR_KIND(MediaError, "Media error");
// Work that stopped because it ran out of time or was asked to stop.
TESSALY_ERROR_KIND(OperationCanceledError, "Cancelled");

#undef TESSALY_ERROR_KIND

// "Kind in words: message" for any exception, for the page's error text and the command line; never
// a type name of the implementation ("Out of memory" for std::bad_alloc, whose message is one).
QString describeError(const std::exception& error);
QString describeError(std::exception_ptr error);

} // namespace tessaly
