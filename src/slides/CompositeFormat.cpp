#include "slides/CompositeFormat.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/core/Error.h"

namespace tessaly {

namespace {

// A file name is at most 255 bytes on the file systems we write to, so a wider field or more digits
// can only produce a name the storage layer refuses; capping here keeps a hostile template from
// making us allocate gigabytes first.
constexpr int kMaxWidth = 255;

bool isAsciiDigit(QChar ch)
{
    return ch >= u'0' && ch <= u'9';
}

// The value of a run of ASCII digits, saturated above every limit we check so that a long run
// cannot overflow.
long saturatedNumber(QStringView digits)
{
    long value = 0;
    for (const QChar ch : digits) {
        value = std::min(value * 10 + (ch.unicode() - u'0'), 1000000000L);
    }
    return value;
}

class Formatter {
public:
    Formatter(const QString& pattern, std::int32_t argument) : pattern_(pattern), argument_(argument) {}

    QString run()
    {
        QString out;
        while (pos_ < pattern_.size()) {
            const QChar ch = pattern_[pos_];
            if (ch == u'{') {
                if (peek(1) == u'{') {
                    out += u'{';
                    pos_ += 2;
                    continue;
                }
                out += formatItem();
                continue;
            }
            if (ch == u'}') {
                if (peek(1) != u'}') {
                    fail(QStringLiteral("has an unpaired '}'"));
                }
                out += u'}';
                pos_ += 2;
                continue;
            }
            out += ch;
            ++pos_;
        }
        return out;
    }

private:
    QChar peek(qsizetype ahead = 0) const
    {
        const qsizetype at = pos_ + ahead;
        return at < pattern_.size() ? pattern_[at] : QChar();
    }

    [[noreturn]] void fail(const QString& what) const
    {
        throw FormatError(
            QStringLiteral("the file-name template \"%1\" %2 at offset %3").arg(pattern_, what).arg(pos_));
    }

    void skipSpaces()
    {
        while (peek() == u' ') {
            ++pos_;
        }
    }

    bool atEnd() const { return pos_ >= pattern_.size(); }

    // Digits at the current position as a number, or nothing when there are none.
    std::optional<long> digits()
    {
        const qsizetype start = pos_;
        while (isAsciiDigit(peek())) {
            ++pos_;
        }
        if (pos_ == start) {
            return std::nullopt;
        }
        return saturatedNumber(QStringView(pattern_).mid(start, pos_ - start));
    }

    // ",[-]width" after the index, or 0 when there is none; negative aligns to the left.
    long alignmentPart()
    {
        if (peek() != u',') {
            return 0;
        }
        ++pos_;
        skipSpaces();
        const bool left = peek() == u'-';
        if (left) {
            ++pos_;
        }
        const std::optional<long> width = digits();
        if (!width) {
            fail(QStringLiteral("has an alignment that is not a whole number"));
        }
        if (*width > kMaxWidth) {
            fail(QStringLiteral("has an alignment wider than %1").arg(kMaxWidth));
        }
        skipSpaces();
        return left ? -*width : *width;
    }

    // ":format" up to the item's closing brace, or empty when there is none.
    QString formatPart()
    {
        if (peek() != u':') {
            return {};
        }
        ++pos_;
        const qsizetype formatStart = pos_;
        while (!atEnd() && peek() != u'}') {
            if (peek() == u'{') {
                fail(QStringLiteral("has a '{' inside a format"));
            }
            ++pos_;
        }
        return pattern_.mid(formatStart, pos_ - formatStart);
    }

    // "{index[,alignment][:format]}", with the current position on the opening brace.
    QString formatItem()
    {
        const qsizetype itemStart = pos_;
        ++pos_;
        const std::optional<long> index = digits();
        if (!index) {
            pos_ = itemStart;
            fail(QStringLiteral("has a '{' that does not start a format item (write \"{{\" for a literal brace)"));
        }
        if (*index != 0) {
            pos_ = itemStart;
            fail(QStringLiteral("refers to argument %1; only argument 0 (the slide number) exists").arg(*index));
        }
        skipSpaces();

        const long alignment = alignmentPart();
        const QString format = formatPart();
        if (atEnd()) {
            pos_ = itemStart;
            fail(QStringLiteral("has a format item without its closing '}'"));
        }
        if (peek() != u'}') {
            fail(QStringLiteral("has an unexpected '%1' in a format item").arg(peek()));
        }
        ++pos_;

        const qsizetype formatOffset = pos_ - 1 - format.size();
        QString text = formatNumber(format, formatOffset);
        const qsizetype width = std::abs(alignment);
        if (text.size() < width) {
            const QString padding(width - text.size(), u' ');
            text = alignment > 0 ? padding + text : text + padding;
        }
        return text;
    }

    [[noreturn]] void failFormat(const QString& format, qsizetype offset, const QString& why)
    {
        pos_ = offset;
        fail(QStringLiteral("has %1 \"%2\"").arg(why, format));
    }

    QString formatNumber(const QString& format, qsizetype offset)
    {
        if (format.isEmpty()) {
            return QString::number(argument_);
        }
        // One letter and an optional precision is a standard format; anything else is a custom one.
        const QChar letter = format[0];
        const bool isLetter = (letter >= u'a' && letter <= u'z') || (letter >= u'A' && letter <= u'Z');
        const bool precisionDigits = std::all_of(format.begin() + 1, format.end(), isAsciiDigit);
        if (isLetter && precisionDigits) {
            return standardFormat(format, offset);
        }
        return customFormat(format, offset);
    }

    QString standardFormat(const QString& format, qsizetype offset)
    {
        long precision = -1;
        if (format.size() > 1) {
            precision = saturatedNumber(QStringView(format).mid(1));
            if (precision > kMaxWidth) {
                failFormat(format, offset, QStringLiteral("a precision over %1 in the format").arg(kMaxWidth));
            }
        }
        const QChar kind = format[0];
        const int minDigits = static_cast<int>(std::max(precision, 0L));
        if (kind == u'D' || kind == u'd') {
            // Widen before negating: the magnitude of INT32_MIN does not fit in 32 bits.
            const qint64 value = argument_;
            const QString magnitude = QString::number(value < 0 ? -value : value).rightJustified(minDigits, u'0');
            return value < 0 ? u'-' + magnitude : magnitude;
        }
        if (kind == u'X' || kind == u'x') {
            // Negative numbers are written as their 32-bit two's complement, as hexadecimal formats do.
            QString hex = QString::number(static_cast<std::uint32_t>(argument_), 16).rightJustified(minDigits, u'0');
            return kind == u'X' ? hex.toUpper() : hex;
        }
        if (kind == u'G' || kind == u'g') {
            const QString plain = QString::number(argument_);
            const qsizetype digitCount = plain.size() - (argument_ < 0 ? 1 : 0);
            // With a precision below the digit count the general format switches to exponent
            // notation, which no file-name template wants; refuse rather than guess.
            if (precision > 0 && digitCount > precision) {
                failFormat(format, offset,
                           QStringLiteral("too few significant digits for %1 in the format").arg(argument_));
            }
            return plain;
        }
        failFormat(format, offset, QStringLiteral("an unsupported numeric format"));
    }

    // A custom digit pattern: '0' (a digit, or a zero where the number has none), '#' (a digit where
    // the number has one), ',' between two digit placeholders (group the digits by thousands),
    // quoted text, '\' escaping one character, and any other character copied as it is. Decimal
    // points, percent and per-mille signs, exponents, scaling commas and sections are refused.
    QString customFormat(const QString& format, qsizetype offset)
    {
        const CustomPattern pattern = parseCustom(format, offset);
        if (pattern.placeholders() == 0) {
            // Such a format drops the number, so every slide would get the same name.
            failFormat(format, offset, QStringLiteral("no digit placeholder ('0' or '#') in the format"));
        }
        return fillCustom(pattern);
    }

    struct Token {
        bool placeholder;
        QChar digit; // '0' or '#' for placeholders
        QString literal;
    };

    struct CustomPattern {
        std::vector<Token> tokens;
        bool grouping = false;

        qsizetype placeholders() const
        {
            return std::count_if(tokens.begin(), tokens.end(), [](const Token& token) { return token.placeholder; });
        }
        // How many digits the number shows at least: one for every placeholder from the first '0' on.
        qsizetype minDigits() const
        {
            qsizetype seen = 0;
            for (const Token& token : tokens) {
                if (token.placeholder && token.digit == u'0') {
                    return placeholders() - seen;
                }
                seen += token.placeholder ? 1 : 0;
            }
            return 0;
        }
    };

    CustomPattern parseCustom(const QString& format, qsizetype offset)
    {
        CustomPattern pattern;
        const auto isPlaceholder = [&](qsizetype i) {
            return i >= 0 && i < format.size() && (format[i] == u'0' || format[i] == u'#');
        };
        for (qsizetype i = 0; i < format.size(); ++i) {
            const QChar ch = format[i];
            if (ch == u'0' || ch == u'#') {
                pattern.tokens.push_back({true, ch, {}});
            } else if (ch == u',') {
                if (!isPlaceholder(i - 1) || !isPlaceholder(i + 1)) {
                    failFormat(format, offset,
                               QStringLiteral("a ',' that is not between two digit placeholders in the format"));
                }
                pattern.grouping = true;
            } else if (ch == u'\'' || ch == u'"') {
                const qsizetype close = format.indexOf(ch, i + 1);
                if (close < 0) {
                    failFormat(format, offset, QStringLiteral("an unterminated quoted text in the format"));
                }
                pattern.tokens.push_back({false, {}, format.mid(i + 1, close - i - 1)});
                i = close;
            } else if (ch == u'\\') {
                if (i + 1 >= format.size()) {
                    failFormat(format, offset, QStringLiteral("a '\\' at the end of the format"));
                }
                pattern.tokens.push_back({false, {}, QString(format[++i])});
            } else if (ch == u'.' || ch == u'%' || ch == QChar(0x2030) || ch == u';' ||
                       ((ch == u'E' || ch == u'e') && i + 1 < format.size() &&
                        (format[i + 1] == u'+' || format[i + 1] == u'-' || format[i + 1] == u'0'))) {
                failFormat(format, offset, QStringLiteral("an unsupported '%1' in the format").arg(ch));
            } else {
                pattern.tokens.push_back({false, {}, QString(ch)});
            }
        }
        return pattern;
    }

    // The number's digits fill the placeholders from the right; '0' placeholders from the first one
    // onwards force a digit, and digits beyond the placeholders all go into the first one.
    QString fillCustom(const CustomPattern& pattern) const
    {
        const qint64 value = argument_;
        const QString digitsText = QString::number(value < 0 ? -value : value);
        const qsizetype placeholders = pattern.placeholders();
        const qsizetype minDigits = pattern.minDigits();
        const QString shown = (value == 0 && minDigits == 0) ? QString() : digitsText.rightJustified(minDigits, u'0');

        QString out = value < 0 ? QStringLiteral("-") : QString();
        qsizetype slot = 0; // index of the placeholder being filled, from the left
        qsizetype next = 0; // next digit of `shown` to write
        for (const Token& token : pattern.tokens) {
            if (!token.placeholder) {
                out += token.literal;
                continue;
            }
            // Placeholders still to come after this one take the last `remaining` digits.
            const qsizetype remaining = placeholders - slot - 1;
            const qsizetype upTo = shown.size() - remaining;
            for (; next < upTo; ++next) {
                out += shown[next];
                const qsizetype position = shown.size() - 1 - next; // digits to the right of this one
                if (pattern.grouping && position > 0 && position % 3 == 0) {
                    out += u',';
                }
            }
            ++slot;
        }
        return out;
    }

    const QString& pattern_;
    const std::int32_t argument_;
    qsizetype pos_ = 0;
};

} // namespace

QString formatComposite(const QString& pattern, std::int32_t argument)
{
    return Formatter(pattern, argument).run();
}

} // namespace tessaly
