#include "compose/text/SlideTitle.h"

#include <algorithm>
#include <optional>

#include <QStringList>

namespace tessaly {

namespace {

// Below this the engine is guessing: a smudge of a diagram read as letters.
constexpr float kMinConfidence = 55;
// Lines the engine reads with less than this are left out of the text too.
constexpr float kMinTextConfidence = 30;
// A heading starts in the upper part of the slide; a big line lower down is a formula or a figure.
constexpr double kTitleZone = 0.55;
// Lines of type this much alike are one size.
constexpr double kSameSize = 0.18;
constexpr int kMaxTitleLines = 3;
constexpr qsizetype kMaxTitleCharacters = 120;

bool readable(const TextLine& line, float threshold)
{
    if (line.confidence < threshold) {
        return false;
    }
    return std::any_of(line.text.cbegin(), line.text.cend(), [](QChar c) { return c.isLetterOrNumber(); });
}

// Words, not a number, a date or a stray symbol: most of what is not space is letters, and at least
// two of them.
bool wordy(const QString& text)
{
    qsizetype letters = 0;
    qsizetype others = 0;
    for (const QChar c : text) {
        if (c.isLetter()) {
            ++letters;
        } else if (!c.isSpace()) {
            ++others;
        }
    }
    return letters >= 2 && letters >= others;
}

bool sameSize(int a, int b)
{
    return std::abs(a - b) <= kSameSize * std::max(a, b);
}

// A line that sits in the top corner strip on the right: where logos, dates and page numbers go. A
// heading starts at the left or the middle.
bool inRightCorner(const TextLine& line, QSize page)
{
    return line.box.left() > page.width() * 0.68;
}

bool continues(const TextLine& above, const TextLine& below)
{
    const int gap = below.box.top() - above.box.bottom();
    const bool overlapping = below.box.left() < above.box.right() && below.box.right() > above.box.left();
    return sameSize(above.size, below.size) && gap >= -above.size / 4 && gap < above.size && overlapping;
}

QString joined(QString title, const QString& next)
{
    // A word broken at the end of the line is put together again: "Eigen-" + "vektoren".
    if (title.endsWith(QLatin1Char('-')) && !next.isEmpty() && next.front().isLower()) {
        title.chop(1);
        return title + next;
    }
    return title + QLatin1Char(' ') + next;
}

// A list's bullet, as the engine reads it: "•" itself, or a look-alike ("e", "«", "¢", "+"). Only
// before a capital or a digit, where no word of a sentence stands alone.
QString withoutBullet(const QString& text)
{
    static const QString bullets = QStringLiteral("•·◦▪‣●○■□–-*+eoa¢«»©®");
    if (text.size() >= 3 && bullets.contains(text[0]) && text[1] == QLatin1Char(' ') &&
        (text[2].isUpper() || text[2].isDigit())) {
        return text.mid(2);
    }
    return text;
}

} // namespace

QString slideTitle(const std::vector<TextLine>& lines, QSize page)
{
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TextLine& line = lines[i];
        if (!readable(line, kMinConfidence) || !wordy(line.text) || line.box.top() > page.height() * kTitleZone ||
            inRightCorner(line, page)) {
            continue;
        }
        // The largest; of lines one size, the one read first.
        if (!best || (line.size > lines[*best].size && !sameSize(line.size, lines[*best].size))) {
            best = i;
        }
    }
    if (!best) {
        return {};
    }
    QString title = lines[*best].text;
    const TextLine* last = &lines[*best];
    for (std::size_t i = *best + 1; i < lines.size() && i < *best + kMaxTitleLines; ++i) {
        if (!readable(lines[i], kMinConfidence) || !continues(*last, lines[i])) {
            break;
        }
        title = joined(title, lines[i].text);
        last = &lines[i];
    }
    if (title.size() > kMaxTitleCharacters) {
        title = title.left(kMaxTitleCharacters - 1).trimmed() + QChar(u'…');
    }
    return title;
}

QString slideBodyText(const std::vector<TextLine>& lines)
{
    QStringList kept;
    for (const TextLine& line : lines) {
        if (readable(line, kMinTextConfidence)) {
            kept << withoutBullet(line.text);
        }
    }
    return kept.join(QLatin1Char('\n'));
}

} // namespace tessaly
