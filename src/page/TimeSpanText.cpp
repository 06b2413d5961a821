/*
 * Turns tick counts into text in two styles: formatTimeSpan keeps the sign, the days and the full
 * fraction, while formatClockTime cuts to whole seconds or tenths and floors negative spans at
 * zero. Both peel the units off one integer by division and remainder, so nothing is rounded up.
 */
#include "page/TimeSpanText.h"

#include <algorithm>
#include <cstdint>

namespace tessaly {

QString formatTimeSpan(TimeSpan span)
{
    constexpr std::uint64_t ticksPerSecond = 10'000'000;
    const std::int64_t ticks = span.count();
    // Through unsigned arithmetic so that the most negative span has a magnitude too.
    std::uint64_t rest = ticks < 0 ? 0 - static_cast<std::uint64_t>(ticks) : static_cast<std::uint64_t>(ticks);
    const std::uint64_t fraction = rest % ticksPerSecond;
    // Each division drops the unit just read: 3723 s leaves 3 s, then 62 min leaves 2 min, then 1
    // h.
    rest /= ticksPerSecond;
    const std::uint64_t seconds = rest % 60;
    rest /= 60;
    const std::uint64_t minutes = rest % 60;
    rest /= 60;
    const std::uint64_t hours = rest % 24;
    const std::uint64_t days = rest / 24;

    QString text;
    if (ticks < 0) {
        text += u'-';
    }
    if (days > 0) {
        text += QString::number(days) + u'.';
    }
    text += QStringLiteral("%1:%2:%3")
                .arg(hours, 2, 10, QChar(u'0'))
                .arg(minutes, 2, 10, QChar(u'0'))
                .arg(seconds, 2, 10, QChar(u'0'));
    if (fraction > 0) {
        text += QStringLiteral(".%1").arg(fraction, 7, 10, QChar(u'0'));
    }
    return text;
}

} // namespace tessaly

namespace tessaly {

QString formatClockTime(TimeSpan span, bool tenths)
{
    // A tenth is 1,000,000 ticks, so 554,900,000 ticks give 554 tenths, shown as "0:55" or
    // "0:55.4".
    const std::int64_t tenthsTotal = std::max<std::int64_t>(span.count(), 0) / 1'000'000;
    const std::int64_t seconds = tenthsTotal / 10 % 60;
    const std::int64_t minutes = tenthsTotal / 600 % 60;
    // Hours are not wrapped into days: 25 hours read "25:00:00".
    const std::int64_t hours = tenthsTotal / 36000;
    QString text =
        hours > 0
            ? QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QChar(u'0')).arg(seconds, 2, 10, QChar(u'0'))
            : QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QChar(u'0'));
    if (tenths) {
        text += QStringLiteral(".%1").arg(tenthsTotal % 10);
    }
    return text;
}

} // namespace tessaly
