/*
 * Carries bytes that may not be UTF-8 through QString and back. readableText and argumentText
 * share walkUtf8, which splits the input into valid characters and stray bytes, and differ only in
 * how they write a stray. argumentBytes is the way back from argumentText: it turns the stray
 * marks into their bytes and encodes the rest as UTF-8.
 */
#include "platform/core/PathText.h"

#include <cstdint>

namespace tessaly {

namespace {

// The length of the valid UTF-8 sequence at the start of `bytes` (no overlong forms, no surrogates,
// nothing past U+10FFFF), or 0 when it does not start with one. code is its code point.
std::size_t validSequence(std::string_view bytes, char32_t& code)
{
    // bytes must not be empty, since the lead byte is read without a check; walkUtf8 calls only
    // while something is left.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t lowest = 0;
    // 0xc0 and 0xc1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1fu;
        lowest = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0fu;
        lowest = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07u;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (bytes.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0u) != 0x80u) {
            return 0;
        }
        // Each continuation byte adds six bits: for e2 82 ac the code goes from 0x2 to 0x82 to
        // 0x20ac, the euro sign.
        code = (code << 6) | (byte(i) & 0x3fu);
    }
    // The lead byte alone cannot rule these out: e0 80 80 decodes to 0, below 0x800, and f4 90 80
    // 80 to 0x110000.
    if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        return 0;
    }
    return length;
}

// Walks bytes, handing each valid character to `character` and each stray byte to `stray`.
template <class Character, class Stray>
void walkUtf8(std::string_view bytes, Character character, Stray stray)
{
    while (!bytes.empty()) {
        char32_t code = 0;
        const std::size_t length = validSequence(bytes, code);
        if (length == 0) {
            stray(static_cast<std::uint8_t>(bytes.front()));
            // Only one byte is skipped, so a character right after a broken sequence survives: e2
            // 82 41 gives two strays and then "A".
            bytes.remove_prefix(1);
        } else {
            character(code);
            bytes.remove_prefix(length);
        }
    }
}

void append(QString& text, char32_t code)
{
    if (code < 0x10000) {
        text.append(QChar(static_cast<char16_t>(code)));
    } else {
        text.append(QChar(QChar::highSurrogate(code)));
        text.append(QChar(QChar::lowSurrogate(code)));
    }
}

} // namespace

QString readableText(std::string_view bytes)
{
    QString text;
    // A starting size only: a stray byte grows to four characters.
    text.reserve(static_cast<qsizetype>(bytes.size()));
    walkUtf8(
        bytes, [&](char32_t code) { append(text, code); },
        [&](std::uint8_t stray) {
            constexpr char kHex[] = "0123456789ABCDEF";
            text.append(QLatin1String("\\x"));
            text.append(QLatin1Char(kHex[stray >> 4]));
            text.append(QLatin1Char(kHex[stray & 0xfu]));
        });
    return text;
}

QString argumentText(std::string_view bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    // A stray is at least 0x80, as ASCII is always valid, so the marks lie in U+DC80 to U+DCFF,
    // the range argumentBytes looks for. Byte 0xe4 becomes U+DCE4.
    walkUtf8(
        bytes, [&](char32_t code) { append(text, code); },
        [&](std::uint8_t stray) { text.append(QChar(static_cast<char16_t>(0xdc00u + stray))); });
    return text;
}

std::string argumentBytes(QStringView text)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit >= 0xdc80 && unit <= 0xdcff) {
            bytes.push_back(static_cast<char>(unit - 0xdc00));
            continue;
        }
        char32_t code = unit;
        // Taking both halves here keeps the low one from being read as a stray mark on the next
        // round: U+1F4A9 is D83D DCA9, and DCA9 alone would become the byte 0xa9.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            code = QChar::surrogateToUcs4(unit, text[++i].unicode());
        } else if (QChar::isSurrogate(unit)) {
            code = 0xfffd; // a lone surrogate of no byte: not text that can be written
        }
        if (code < 0x80) {
            bytes.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            bytes.push_back(static_cast<char>(0xc0 | (code >> 6)));
            bytes.push_back(static_cast<char>(0x80 | (code & 0x3f)));
        } else if (code < 0x10000) {
            bytes.push_back(static_cast<char>(0xe0 | (code >> 12)));
            bytes.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
            bytes.push_back(static_cast<char>(0x80 | (code & 0x3f)));
        } else {
            bytes.push_back(static_cast<char>(0xf0 | (code >> 18)));
            bytes.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
            bytes.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
            bytes.push_back(static_cast<char>(0x80 | (code & 0x3f)));
        }
    }
    return bytes;
}

} // namespace tessaly
