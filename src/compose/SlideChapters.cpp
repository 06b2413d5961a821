/*
 * Turns the slide schedule into chapters, their WebVTT text and a searchable text file, and
 * derives the names of both files from the video's. Slide times are moved to frame boundaries by
 * shownFrom, so the two files agree with each other. slideChapters relies on each slide's Duration
 * being set beforehand.
 */
#include "compose/SlideChapters.h"

#include "compose/VideoComposer.h"

namespace tessaly {

namespace {

// WebVTT's timestamp, always with hours: "01:02:03.400".
QByteArray vttTime(TimeSpan at)
{
    // Drops what is below a millisecond. For example, 3,723,400 ms gives 1 hour, 62 % 60 = 2
    // minutes, 3723 % 60 = 3 seconds and 400 ms: "01:02:03.400".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at).count();
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3'600'000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'))
        .toLatin1();
}

// The MP4's chapter lists hold at most 255 bytes of a title; cut at a whole character.
QString chapterTitle(const Slide& slide)
{
    QString title = QStringLiteral("Slide %1").arg(slide.Number);
    if (!slide.Title.isEmpty()) {
        title += QStringLiteral(": ") + slide.Title;
    }
    // The limit counts UTF-8 bytes while chop counts UTF-16 units, so the size is measured again
    // after each cut. A character stored as a surrogate pair loses both units at once.
    while (title.toUtf8().size() > 255) {
        title.chop(title.size() >= 2 && title.at(title.size() - 1).isLowSurrogate() ? 2 : 1);
    }
    return title;
}

// The frame where slide `index` appears.
TimeSpan shownFrom(const SlideList& slides, std::size_t index, const FrameRatio& frameRate)
{
    return frameStart(frameAt(slideStart(slides, index), frameRate), frameRate);
}

} // namespace

std::vector<VideoChapter> slideChapters(const SlideList& slides, const FrameRatio& frameRate)
{
    const TimeSpan oneFrame = frameStart(1, frameRate);
    std::vector<VideoChapter> chapters;
    for (std::size_t i = 0; i < slides.size(); ++i) {
        // At 5 frames a second a frame lasts 200 ms: a slide of 150 ms gets no chapter, one of 200
        // ms does.
        if (slides[i]->Duration < oneFrame) {
            continue;
        }
        // Tests for the first chapter, not the first slide: if slide 1 is skipped as too short,
        // slide 2's chapter starts at 0.
        const TimeSpan start = chapters.empty() ? TimeSpan{0} : shownFrom(slides, i, frameRate);
        chapters.push_back({start, chapterTitle(*slides[i])});
    }
    return chapters;
}

QByteArray webVttChapters(const std::vector<VideoChapter>& chapters, TimeSpan end)
{
    QByteArray text = "WEBVTT\n";
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        const TimeSpan until = i + 1 < chapters.size() ? chapters[i + 1].Start : end;
        // Cue text may not hold "-->" or a blank line; a title is one line, and its arrows are drawn
        // with an en dash instead.
        QByteArray title = chapters[i].Title.toUtf8();
        title.replace("-->", "\xE2\x80\x93>");
        text += "\n" + QByteArray::number(qulonglong(i + 1)) + "\n" + vttTime(chapters[i].Start) + " --> " +
                vttTime(until) + "\n" + title + "\n";
    }
    return text;
}

QByteArray slideTextFile(const SlideList& slides, const FrameRatio& frameRate)
{
    QByteArray text;
    for (std::size_t i = 0; i < slides.size(); ++i) {
        const QByteArray head =
            vttTime(shownFrom(slides, i, frameRate)) + " Slide " + QByteArray::number(slides[i]->Number);
        // Blank lines are dropped, so text made only of line breaks counts as none and still gets
        // its bare line.
        const QStringList lines = slides[i]->Text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (lines.isEmpty()) {
            text += head + "\n";
        }
        for (const QString& line : lines) {
            text += head + ": " + line.toUtf8() + "\n";
        }
    }
    return text;
}

std::filesystem::path slideTextPathFor(const std::filesystem::path& video)
{
    std::filesystem::path text = video;
    // Replaces only the last extension: "a.b.mp4" becomes "a.b.slides.txt".
    text.replace_extension(".slides.txt");
    return text;
}

std::filesystem::path chaptersPathFor(const std::filesystem::path& video)
{
    std::filesystem::path chapters = video;
    chapters.replace_extension(".chapters.vtt");
    return chapters;
}

} // namespace tessaly
