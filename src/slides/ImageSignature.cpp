/*
 * Recognises image formats by comparing a body's first bytes with fixed signatures, and words the
 * reason when a body is refused. whyNotAnImage() tries the readable formats through
 * imageFormatOf(), then known formats that are not read, then signs of a web page, and ends with a
 * general message. An empty result means opposite things in the two public functions: no format
 * recognised from imageFormatOf(), no objection from whyNotAnImage().
 */
#include "slides/ImageSignature.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>

namespace tessaly {

namespace {

bool startsWith(QByteArrayView head, QByteArrayView prefix, qsizetype offset = 0)
{
    // The size test must come first, since sliced() requires the range to lie inside the view; a
    // head that is too short simply does not match.
    return head.size() >= offset + prefix.size() && head.sliced(offset, prefix.size()) == prefix;
}

std::uint32_t littleEndian32(QByteArrayView bytes, qsizetype offset)
{
    std::uint32_t value = 0;
    // Goes from the highest byte down: 28 00 00 00 gives 0x28, which is 40. The caller must make
    // sure that four bytes exist at the offset. The unsigned cast keeps bytes from 0x80 up from
    // being sign-extended.
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
    }
    return value;
}

// "BM" alone starts too many texts; a bitmap also names one of the known header sizes at offset 14.
bool isBitmap(QByteArrayView head)
{
    constexpr std::array<std::uint32_t, 7> kInfoHeaderSizes{12, 40, 52, 56, 64, 108, 124};
    // 18 is the header offset 14 plus the four bytes read there.
    if (!startsWith(head, "BM") || head.size() < 18) {
        return false;
    }
    const std::uint32_t infoSize = littleEndian32(head, 14);
    for (std::uint32_t size : kInfoHeaderSizes) {
        if (size == infoSize) {
            return true;
        }
    }
    return false;
}

// An ISO media file whose type box names AVIF's still or sequence brand, as its major brand or among the
// compatible brands that fit in the head.
bool isAvif(QByteArrayView head)
{
    if (!startsWith(head, "ftyp", 4)) {
        return false;
    }
    // The major brand is at 8, the minor version at 12 and compatible brands from 16 on; in a
    // 32-byte head the last one checked is at 28.
    for (qsizetype at = 8; at + 4 <= head.size(); at += 4) {
        if (startsWith(head, "avif", at) || startsWith(head, "avis", at)) {
            return true;
        }
    }
    return false;
}

// Image formats a slide may come in that this program does not decode, so that such a slide is refused
// by name rather than as "not an image".
QString unreadImageFormat(QByteArrayView head)
{
    const auto majorBrandIs = [&](std::initializer_list<const char*> brands) {
        return startsWith(head, "ftyp", 4) &&
               std::any_of(brands.begin(), brands.end(), [&](const char* brand) { return startsWith(head, brand, 8); });
    };
    if (startsWith(head, QByteArrayView("II*\0", 4)) || startsWith(head, QByteArrayView("MM\0*", 4))) {
        return QStringLiteral("TIFF");
    }
    // "mif1" can also lead an AVIF file, so whyNotAnImage() must have tried imageFormatOf() before
    // coming here.
    if (majorBrandIs({"heic", "heix", "hevc", "hevx", "mif1", "msf1"})) {
        return QStringLiteral("HEIF");
    }
    if (startsWith(head, QByteArrayView("\0\0\0\x0CjP  \r\n\x87\n", 12)) || startsWith(head, "\xFF\x4F\xFF\x51")) {
        return QStringLiteral("JPEG 2000");
    }
    // The explicit length matters: a view made from the bare literal would end at its first zero
    // byte, leaving an empty prefix that matches every head.
    if (startsWith(head, QByteArrayView("\0\0\1\0", 4))) {
        return QStringLiteral("ICO");
    }
    if (startsWith(head, "8BPS")) {
        return QStringLiteral("Photoshop");
    }
    return {};
}

bool looksLikeMarkup(QByteArrayView head)
{
    qsizetype i = startsWith(head, "\xEF\xBB\xBF") ? 3 : 0;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) {
        ++i;
    }
    return i < head.size() && head[i] == '<';
}

} // namespace

QString imageFormatOf(QByteArrayView head)
{
    if (startsWith(head, "\x89PNG\r\n\x1A\n")) {
        return QStringLiteral("PNG");
    }
    if (startsWith(head, "\xFF\xD8\xFF")) {
        return QStringLiteral("JPEG");
    }
    if (startsWith(head, "GIF87a") || startsWith(head, "GIF89a")) {
        return QStringLiteral("GIF");
    }
    // Bytes 4 to 7 hold the RIFF size, which varies, so they are skipped.
    if (startsWith(head, "RIFF") && startsWith(head, "WEBP", 8)) {
        return QStringLiteral("WebP");
    }
    if (isBitmap(head)) {
        return QStringLiteral("BMP");
    }
    if (isAvif(head)) {
        return QStringLiteral("AVIF");
    }
    // A bare codestream, or the container that wraps one.
    if (startsWith(head, "\xFF\x0A") || startsWith(head, QByteArrayView("\0\0\0\x0CJXL \r\n\x87\n", 12))) {
        return QStringLiteral("JPEG XL");
    }
    return {};
}

QString whyNotAnImage(QByteArrayView head, QByteArrayView contentType)
{
    if (head.isEmpty()) {
        return QStringLiteral("the server sent an empty body, not an image");
    }
    // The bytes outrank the header: a PNG sent as text/html is still accepted.
    if (!imageFormatOf(head).isEmpty()) {
        return {};
    }
    if (const QString format = unreadImageFormat(head); !format.isEmpty()) {
        return QStringLiteral("the server sent an image in the %1 format, which this program does not read")
            .arg(format);
    }
    const QByteArray type = contentType.toByteArray().trimmed().toLower();
    // Matching by prefix lets parameters follow, as in "text/html; charset=utf-8".
    if (type.startsWith("text/html") || type.startsWith("application/xhtml") || looksLikeMarkup(head)) {
        return QStringLiteral(
            "the server sent a web page, not an image (a sign-in page? the slide data may have expired)");
    }
    const QString shownType =
        type.isEmpty() ? QString() : QStringLiteral(" (Content-Type %1)").arg(QString::fromUtf8(type));
    return QStringLiteral("the server sent something that is not a PNG, JPEG, GIF, BMP, WebP, AVIF or JPEG XL image%1")
        .arg(shownType);
}

} // namespace tessaly
