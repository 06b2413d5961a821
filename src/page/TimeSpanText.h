#pragma once

#include <QString>

#include "platform/core/TimeSpan.h"

namespace tessaly {

// A time span as the recording's duration is shown: [-][d.]hh:mm:ss[.fffffff], days only when there
// is at least one, and the fraction (seven digits, 100-nanosecond units) only when there is one.
// 1 h 2 min 3.25 s is "01:02:03.2500000"; 45 min is "00:45:00".
QString formatTimeSpan(TimeSpan span);

} // namespace tessaly

namespace tessaly {

// A time as a player shows it, for messages: "0:10", "55:00", "1:02:03"; with tenths of a second
// ("0:55.4") where whole seconds would not tell two times apart. Negative spans count as zero.
QString formatClockTime(TimeSpan span, bool tenths = false);

} // namespace tessaly
