#pragma once

#include <cstdio>

#include <QByteArray>
#include <QString>

namespace tessaly::cli {

// Text as the terminal's locale can show it: UTF-8 where the locale is UTF-8; elsewhere (LC_ALL=C,
// a Latin-1 locale) plain ASCII, with typographic marks spelled out ("..." for an ellipsis) and any
// other character as "?".
QByteArray terminalText(const QString& text);

// One line on the stream, in terminalText, flushed.
void printLine(std::FILE* stream, const QString& text);

// "tessaly: LINE" on standard error: the form of every failure the program reports.
void printError(const QString& line);

// Flushes standard output and reports a failed write to it ("tessaly: write error on standard
// output: No space left on device"): a script that reads a lost help text or video path must not
// take it for success. Returns the exit status to end with: `status`, or 1 after a write error.
int finishStandardOutput(int status);

} // namespace tessaly::cli
