/*
 * Picks the slides that become chapters, turns the chapters into WebVTT text and names the file
 * for it. The slides need their Duration before slideChapters() runs, and its list is what
 * webVttChapters() expects, in order of time.
 */
#include "compose/SlideChapters.h"

#include "compose/VideoComposer.h"

namespace tessaly {

namespace {

// WebVTT's timestamp, always with hours: "01:02:03.400".
QByteArray vttTime(TimeSpan at)
{
    // 3,723,400 ms gives 1 hour, 62 % 60 = 2 minutes, 3723 % 60 = 3 seconds and 400 ms:
    // "01:02:03.400".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at).count();
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3'600'000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'))
        .toLatin1();
}

} // namespace

std::vector<MediaChapter> slideChapters(const SlideList& slides, const MediaRatio& frameRate)
{
    const TimeSpan oneFrame = frameStart(1, frameRate);
    std::vector<MediaChapter> chapters;
    for (std::size_t i = 0; i < slides.size(); ++i) {
        if (slides[i]->Duration < oneFrame) {
            continue;
        }
        // Asks whether the list is empty, not whether i is 0: when the first slide is skipped, the
        // next one kept starts at 0.
        const TimeSpan start = chapters.empty() ? TimeSpan{0} : frameStart(frameAt(slideStart(slides, i), frameRate), frameRate);
        chapters.push_back({start, QStringLiteral("Slide %1").arg(slides[i]->Number)});
    }
    return chapters;
}

QByteArray webVttChapters(const std::vector<MediaChapter>& chapters, TimeSpan end)
{
    QByteArray text = "WEBVTT\n";
    // Cues are numbered on their own: with slide 2 skipped, the second cue is titled "Slide 3".
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        const TimeSpan until = i + 1 < chapters.size() ? chapters[i + 1].Start : end;
        // Cue text may not hold "-->" or a blank line; a slide number never does.
        text += "\n" + QByteArray::number(qulonglong(i + 1)) + "\n" + vttTime(chapters[i].Start) + " --> " + vttTime(until)
            + "\n" + chapters[i].Title.toUtf8() + "\n";
    }
    return text;
}

std::filesystem::path chaptersPathFor(const std::filesystem::path& video)
{
    std::filesystem::path chapters = video;
    chapters.replace_extension(".chapters.vtt");
    return chapters;
}

} // namespace tessaly
