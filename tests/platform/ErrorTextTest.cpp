/*
 * Throws one error of each listed type, captures it as an exception_ptr and compares the text
 * describeError makes of it with an exact string. The table mixes the project's own error types,
 * standard library exceptions and a thrown int, so a value that is no exception class at all needs
 * a text too. A second check on the same text keeps type names out of it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "platform/core/Error.h"

// What a user reads when a job fails: the kind of the failure in words, then its message, and never a
// (mangled) class name of the implementation.

namespace tessaly {
namespace {

// Really throws the value, because std::current_exception then holds an object of the very type
// passed in, a plain int included.
std::exception_ptr thrown(auto error)
{
    try {
        throw error;
    } catch (...) {
        return std::current_exception();
    }
}

TEST(ErrorText, NamesEveryKindInWords)
{
    const struct {
        std::exception_ptr error;
        const char* text;
    } cases[] = {
        {thrown(NetworkError(std::string("GET s1.png: 404"))), "Network error: GET s1.png: 404"},
        {thrown(JsonError(std::string("member \"Slides\" is missing"))), "JSON error: member \"Slides\" is missing"},
        {thrown(OutOfRangeError(std::string("too long"))), "Out of range: too long"},
        {thrown(IOError(std::string("writing x"))), "I/O error: writing x"},
        {thrown(InvalidOperationError(std::string("no slides"))), "Invalid operation: no slides"},
        {thrown(InvalidArgumentError(std::string("bad name"))), "Invalid argument: bad name"},
        {thrown(FormatError(std::string("bad template"))), "Format error: bad template"},
        {thrown(MediaError(std::string("bad file"))), "Media error: bad file"},
        {thrown(OperationCanceledError(std::string("stopped"))), "Cancelled: stopped"},
        {thrown(std::bad_alloc()), "Out of memory"},
        {thrown(std::out_of_range("index 7")), "Out of range: index 7"},
        {thrown(std::invalid_argument("x")), "Invalid argument: x"},
        {thrown(std::system_error(std::make_error_code(std::errc::permission_denied), "opening f")),
         "System error: opening f: Permission denied"},
        {thrown(std::runtime_error("odd")), "Internal error: odd"},
        {thrown(42), "Unknown error: an error of an unknown type"},
    };
    for (const auto& c : cases) {
        const QString text = describeError(c.error);
        EXPECT_EQ(text.toStdString(), c.text);
        // Project class names end in "Error", so a leaked one would show as "Error:"; "Network
        // error:" passes because contains is case-sensitive by default. "St" is how mangled
        // standard names begin on Linux, as in St9bad_alloc.
        EXPECT_FALSE(text.contains(QLatin1String("Error:")) || text.startsWith(QLatin1String("St")) ||
                     text.contains(QLatin1String("std::")))
            << text.toStdString();
    }
}

} // namespace
} // namespace tessaly
