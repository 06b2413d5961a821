/*
 * Turns launch arguments into decoded name and value pairs and answers lookups on them. parse cuts
 * the raw text first and decodes the pieces afterwards, so an escaped "&" or "=" ends up inside a
 * name or value instead of splitting it. Lookups then compare decoded names exactly, case
 * included.
 */
#include "app/QueryString.h"

#include <algorithm>

#include <QByteArray>
#include <QList>

namespace tessaly {

namespace {

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') {
        return u - '0';
    }
    if (u >= 'a' && u <= 'f') {
        return u - 'a' + 10;
    }
    if (u >= 'A' && u <= 'F') {
        return u - 'A' + 10;
    }
    return -1;
}

// The value of the `digits` hexadecimal digits at `at`, or -1 when the text is shorter or any of them
// is no hexadecimal digit.
int hexNumber(QStringView text, qsizetype at, qsizetype digits)
{
    // Too few characters left is a normal case: a text that ends in "%4" has one digit where two
    // are asked for.
    if (at < 0 || text.size() - at < digits) {
        return -1;
    }
    int number = 0;
    for (qsizetype i = 0; i < digits; ++i) {
        const int digit = hexValue(text[at + i]);
        if (digit < 0) {
            return -1;
        }
        number = number * 16 + digit;
    }
    return number;
}

} // namespace

QString decodeQueryComponent(QStringView text)
{
    QString decoded;
    decoded.reserve(text.size());
    QByteArray bytes; // a run of "%XX" bytes, decoded together as UTF-8
    // Escaped bytes are held back because one character may span several: "%C3%A9" collects two
    // bytes and becomes a single "é". Whatever else is appended has to flush first, or the output
    // would lose its order.
    const auto flushBytes = [&] {
        if (!bytes.isEmpty()) {
            decoded += QString::fromUtf8(bytes);
            bytes.clear();
        }
    };
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        if (c == u'%') {
            if (i + 1 < text.size() && text[i + 1] == u'u') {
                if (const int unit = hexNumber(text, i + 2, 4); unit >= 0) {
                    flushBytes();
                    decoded += QChar(static_cast<char16_t>(unit));
                    i += 6;
                    continue;
                }
            }
            if (const int byte = hexNumber(text, i + 1, 2); byte >= 0) {
                bytes += static_cast<char>(byte);
                i += 3;
                continue;
            }
        }
        flushBytes();
        // A "%" that begins no valid escape is consumed alone, so the characters after it are read
        // afresh: "%4z" stays "%4z".
        decoded += c == u'+' ? QChar(u' ') : c;
        ++i;
    }
    flushBytes();
    return decoded;
}

QueryString QueryString::parse(QStringView text)
{
    QueryString query;
    if (text.startsWith(u'?')) {
        text = text.sliced(1);
    }
    // Without this return the split would yield one empty segment, and an empty text would hold a
    // nameless empty pair.
    if (text.isEmpty()) {
        return query;
    }
    for (const QStringView segment : text.split(u'&')) {
        const qsizetype equals = segment.indexOf(u'=');
        if (equals < 0) {
            query.pairs_.push_back({std::nullopt, decodeQueryComponent(segment)});
        } else {
            query.pairs_.push_back(
                {decodeQueryComponent(segment.first(equals)), decodeQueryComponent(segment.sliced(equals + 1))});
        }
    }
    return query;
}

bool QueryString::contains(QStringView name) const
{
    return std::any_of(pairs_.begin(), pairs_.end(), [name](const Pair& pair) { return pair.name == name; });
}

std::optional<QString> QueryString::value(QStringView name) const
{
    std::optional<QString> joined;
    for (const Pair& pair : pairs_) {
        // A nameless pair equals no name: "a" alone is not found under "a", while "a=" is found
        // with an empty value.
        if (pair.name != name) {
            continue;
        }
        // Tests for an earlier match, not for text: "x=&x=1" gives ",1".
        if (joined) {
            *joined += u',' + pair.value;
        } else {
            joined = pair.value;
        }
    }
    return joined;
}

} // namespace tessaly
