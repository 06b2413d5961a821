/*
 * Turns program text into bytes the terminal's locale can show and writes it as flushed lines.
 * terminalText chooses between UTF-8 and an ASCII spelling; printLine sends its text through it,
 * and printError builds on printLine. finishStandardOutput belongs after the last output, since
 * only its flush shows whether buffered text got out.
 */
#include "cli/Terminal.h"

#include <cerrno>
#include <clocale>

#include <langinfo.h>

#include <QList>

#include "Version.h"
#include "platform/core/SystemError.h"

namespace tessaly::cli {

namespace {

bool localeIsUtf8()
{
    // Worked out on the first call and kept, so a later change of locale goes unnoticed.
    static const bool utf8 = [] {
        // The user's locale, as a program that has made no application object yet has not read it.
        std::setlocale(LC_CTYPE, "");
        const QByteArray codeset(::nl_langinfo(CODESET));
        return codeset.compare("UTF-8", Qt::CaseInsensitive) == 0 || codeset.compare("utf8", Qt::CaseInsensitive) == 0;
    }();
    return utf8;
}

const char* asciiFor(char32_t code)
{
    switch (code) {
    case U'\u2026':
        return "...";
    case U'\u2013':
    case U'\u2014':
    case U'\u2212':
        return "-";
    case U'\u2018':
    case U'\u2019':
        return "'";
    case U'\u201c':
    case U'\u201d':
        return "\"";
    case U'\u2192':
        return "->";
    case U'\u00d7':
        return "x";
    case U'\u00a0':
        return " ";
    default:
        return "?";
    }
}

} // namespace

QByteArray terminalText(const QString& text)
{
    if (localeIsUtf8()) {
        return text.toUtf8();
    }
    QByteArray ascii;
    ascii.reserve(text.size());
    // Goes by whole code points, so a character outside the 16-bit range gives one "?" and not one
    // for each half of its surrogate pair.
    for (const char32_t code : text.toUcs4()) {
        if (code < 0x80) {
            ascii.append(static_cast<char>(code));
        } else {
            ascii.append(asciiFor(code));
        }
    }
    return ascii;
}

void printLine(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = terminalText(text) + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void printError(const QString& line)
{
    // Both values go in with one arg call, so a "%1" inside the line, say from a file name, is
    // left as it is.
    printLine(stderr, QStringLiteral("%1: %2").arg(QLatin1String(kProgramName), line));
}

int finishStandardOutput(int status)
{
    // The stream's error flag may stem from an earlier write while this flush succeeds. Errno then
    // stays 0 and the message names no cause, rather than a stale one.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        const int error = errno;
        printError(error != 0 ? QStringLiteral("write error on standard output: %1").arg(systemErrorText(error))
                              : QStringLiteral("write error on standard output"));
        return 1;
    }
    return status;
}

} // namespace tessaly::cli
