/*
 * Runs slide-stream texts through parseSlideStream and then readSlides, and compares either the
 * resulting slides or the description of the error thrown. One table holds both kinds of case, and
 * a null error pointer marks those that must succeed. Whichever of the two calls throws, the error
 * lands in the same handler, so a case does not say which step refuses the text. The expected
 * descriptions are exact, down to the element index and member name, unless they end in "...".
 */
#include <cstdint>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/Error.h"
#include "slides/SlideSchedule.h"
#include "support/ErrorText.h"

namespace tessaly {
namespace {

struct Expected {
    std::int32_t number;
    std::int64_t time;
    const char* fileName;
};

struct StreamCase {
    const char* name;
    QString text;
    // The order matters: slides are compared by position, as they must come out in array order and
    // not sorted by number or time.
    std::vector<Expected> slides; // when `error` is empty
    const char* error{}; // otherwise the error's full description, or its start ending in "..."
};

// A stream object as real players publish it: many members we do not read, in the stream and in the
// elements.
const char* const kPlayerStream = R"({
  "StreamType": 2, "SlideBaseUrl": "https://lectures.example/slides/", "SlidePlaybackTicketId": "t-1",
  "SlideImageFileNameTemplate": "slide_{0:D4}.jpg", "HasSlideContent": true, "Extra": {"Slides": 5},
  "Slides": [
    {"Number": 1, "Time": 0, "Caption": "Title", "Slide": {"Nested": []}},
    {"Number": 2, "Time": 15000, "Caption": null},
    {"Number": 10, "Time": 3600000}
  ]})";

// Both arguments are pasted in as raw JSON, which is why the default template carries its own
// quotes. Passing "5" without them makes the template a number, and "{}" as slides makes an object
// where an array belongs.
QString stream(const char* slides, const char* fileNameTemplate = "\"s{0}.png\"")
{
    // The two-argument form of arg() fills both places in one pass, so a percent sign in the
    // inserted template would not be taken for a place marker.
    return QStringLiteral(R"({"SlideImageFileNameTemplate": %1, "Slides": %2})")
        .arg(QLatin1String(fileNameTemplate), QLatin1String(slides));
}

TEST(SlideSchedule, ReadsStreamDocumentsOrDescribesWhatIsWrong)
{
    // Numbers arrive as doubles and are cut toward zero before the range counts: 2147483647.99
    // still fits as 2147483647, while 2147483648 is refused. For 64 bits, -9223372036854775808 is
    // exactly -2^63 and fits, but 2^63 is one too many; it is reported as 9223372036854776000, the
    // shortest digits that give the same double. Offsets in parse errors count characters, not
    // UTF-8 bytes: in the text with two accented letters the stray x is character 7 but byte 9.
    const StreamCase cases[] = {
        {"player stream with extra members",
         kPlayerStream,
         {{1, 0, "slide_0001.jpg"}, {2, 15000, "slide_0002.jpg"}, {10, 3600000, "slide_0010.jpg"}}},
        {"empty slide array", stream("[]"), {}},
        {"fractions truncate toward zero",
         stream(R"([{"Time": 900.5, "Number": 3.9}, {"Time": -0.5, "Number": -3.9}])"),
         {{3, 900, "s3.png"}, {-3, 0, "s-3.png"}}},
        {"duplicate numbers and falling times stay in array order",
         stream(R"([{"Time": 5000, "Number": 2}, {"Time": 1000, "Number": 1}, {"Time": 3000, "Number": 2}])"),
         {{2, 5000, "s2.png"}, {1, 1000, "s1.png"}, {2, 3000, "s2.png"}}},
        {"template without a format item",
         stream(R"([{"Time": 0, "Number": 1}, {"Time": 1, "Number": 2}])", "\"same.png\""),
         {{1, 0, "same.png"}, {2, 1, "same.png"}}},
        {"extremes of both integer types",
         stream(
             R"([{"Time": -9223372036854775808, "Number": -2147483648}, {"Time": 9007199254740992, "Number": 2147483647.99}])"),
         {{INT32_MIN, INT64_MIN, "s-2147483648.png"}, {INT32_MAX, 9007199254740992, "s2147483647.png"}}},

        {"empty text", "", {}, "JSON error: the slide data is empty, not a JSON object"},
        {"blank text", " \n\t", {}, "JSON error: the slide data is empty, not a JSON object"},
        {"array", "[{\"Slides\": []}]", {}, "JSON error: the slide data is an array, not an object"},
        {"string", "\"Slides\"", {}, "JSON error: the slide data is a string, not an object"},
        {"number", " 42 ", {}, "JSON error: the slide data is a number, not an object"},
        {"boolean", "true", {}, "JSON error: the slide data is a boolean, not an object"},
        {"truncated object", "{\"Slides\": [", {}, "JSON error: the slide data is not JSON: ..."},
        {"trailing text",
         "{} {}",
         {},
         "JSON error: the slide data is not JSON: garbage at the end of the document at offset 3"},
        {"offset in characters",
         "{\"\u00e9\u00e9\": x}",
         {},
         "JSON error: the slide data is not JSON: illegal number at offset 7"},
        {"two values", "1, 2", {}, "JSON error: the slide data is not JSON: ..."},
        {"number beyond double",
         stream(R"([{"Time": 1e400, "Number": 1}])"),
         {},
         "JSON error: the slide data is not JSON: illegal number..."},

        {"template missing", R"({"Slides": []})", {}, "JSON error: member \"SlideImageFileNameTemplate\" is missing"},
        {"template a number",
         stream("[]", "5"),
         {},
         "JSON error: member \"SlideImageFileNameTemplate\" is a number, not a string"},
        {"slides missing", R"({"SlideImageFileNameTemplate": "{0}"})", {}, "JSON error: member \"Slides\" is missing"},
        {"slides an object", stream("{}"), {}, "JSON error: member \"Slides\" is an object, not an array"},
        {"element not an object",
         stream(R"([{"Time": 0, "Number": 1}, "slide"])"),
         {},
         "JSON error: element 1 of \"Slides\": the slide is a string, not an object"},
        {"time missing",
         stream(R"([{"Number": 1}])"),
         {},
         "JSON error: element 0 of \"Slides\": member \"Time\" is missing"},
        {"time a string",
         stream(R"([{"Time": "0", "Number": 1}])"),
         {},
         "JSON error: element 0 of \"Slides\": member \"Time\" is a string, not a number"},
        {"number missing",
         stream(R"([{"Time": 0}])"),
         {},
         "JSON error: element 0 of \"Slides\": member \"Number\" is missing"},
        {"number null",
         stream(R"([{"Time": 0, "Number": null}])"),
         {},
         "JSON error: element 0 of \"Slides\": member \"Number\" is null, not a number"},
        {"huge time",
         stream(R"([{"Time": 0, "Number": 1}, {"Time": 1e300, "Number": 2}])"),
         {},
         "JSON error: element 1 of \"Slides\": member \"Time\" is 1e+300, outside the range of a 64-bit integer"},
        {"time just past int64",
         stream(R"([{"Time": 9223372036854775808, "Number": 1}])"),
         {},
         "JSON error: element 0 of \"Slides\": member \"Time\" is 9223372036854776000, outside the range of a 64-bit integer"},
        {"number just past int32",
         stream(R"([{"Time": 0, "Number": 2147483648}])"),
         {},
         "JSON error: element 0 of \"Slides\": member \"Number\" is 2147483648, outside the range of a 32-bit integer"},
        {"number far below int32",
         stream(R"([{"Time": 0, "Number": -1e300}])"),
         {},
         "JSON error: element 0 of \"Slides\": member \"Number\" is -1e+300, outside the range of a 32-bit integer"},
        {"template error names the element and the template",
         stream(R"([{"Time": 0, "Number": 1}])", "\"s{1}.png\""),
         {},
         "Format error: element 0 of \"Slides\": the file-name template \"s{1}.png\" refers to argument 1..."},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsing and reading share the try block because the table expects errors from the JSON
        // text, from its members and from formatting a file name.
        try {
            const SlideList slides = readSlides(parseSlideStream(c.text));
            // Reached when nothing was thrown. An ASSERT returns from the whole test, so the first
            // case to fail here also ends the run through the table.
            ASSERT_FALSE(c.error) << "read " << slides.size() << " slides";
            // The sizes must match before the loop, which uses the same index for both lists.
            ASSERT_EQ(slides.size(), c.slides.size());
            for (std::size_t i = 0; i < slides.size(); ++i) {
                EXPECT_EQ(slides[i]->Number, c.slides[i].number) << "slide " << i;
                EXPECT_EQ(slides[i]->Time, c.slides[i].time) << "slide " << i;
                EXPECT_EQ(slides[i]->FileName.toStdString(), c.slides[i].fileName) << "slide " << i;
                // Reading the stream gives number, time and file name; the file stays unset and
                // the duration zero.
                EXPECT_FALSE(slides[i]->File.has_value());
                EXPECT_EQ(slides[i]->Duration, TimeSpan{0});
            }
        } catch (const Error& e) {
            // Stops on an unexpected error and shows it, before the null pointer could be passed
            // on as the expected text.
            ASSERT_TRUE(c.error) << describeError(e).toStdString();
            const QString description = describeError(e);
            test::expectDescription(description, c.error);
        }
    }
}

} // namespace
} // namespace tessaly
