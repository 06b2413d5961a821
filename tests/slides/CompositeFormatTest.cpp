#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "platform/core/Error.h"
#include "slides/CompositeFormat.h"

namespace tessaly {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

struct TemplateCase {
    QString pattern;
    std::int32_t number;
    QString expected; // the formatted name when `error` is empty
    const char* error{}; // otherwise a part of the FormatError's message
};

TEST(CompositeFormat, FormatsTemplatesOrRefusesThemNamingTheTemplate)
{
    const TemplateCase cases[] = {
        // Plain items and literal text.
        {"slide{0}.png", 7, "slide7.png"},
        {"slide{0}.png", -7, "slide-7.png"},
        {"{0}-{0}", 3, "3-3"},
        {"static.png", 5, "static.png"},
        {"{0:}", 5, "5"},
        {"{{{0}}}", 5, "{5}"},
        {"{{0}}", 5, "{0}"},
        {"s\u00e9{0}.png", 1,
         "s\u00e9"
         "1.png"},
        // Decimal with precision.
        {"slide{0:D3}.png", 7, "slide007.png"},
        {"{0:d3}", 1234, "1234"},
        {"{0:D3}", -7, "-007"},
        {"{0:D}", kMin, "-2147483648"},
        {"{0:D12}", kMin, "-002147483648"},
        {"{0:D0003}", 7, "007"},
        {"{0:D255}", 7, QString(254, u'0') + u'7'},
        // Hexadecimal; negative numbers as 32-bit two's complement.
        {"{0:X}", 255, "FF"},
        {"{0:x4}", 255, "00ff"},
        {"{0:X}", -1, "FFFFFFFF"},
        {"{0:x10}", kMin, "0080000000"},
        // General: plain decimal as long as the precision holds every digit.
        {"{0:G}", -5, "-5"},
        {"{0:g3}", 123, "123"},
        // Alignment, with and without a format and spaces.
        {"{0,5}", 42, "   42"},
        {"{0,-5}|", 42, "42   |"},
        {"{0 , 5 :D3}", 42, "  042"},
        {"{0,2}", 12345, "12345"},
        {"{0,-4:X}", 10, "A   "},
        // Custom digit patterns.
        {"{0:000}", 7, "007"},
        {"{0:000}", 12345, "12345"},
        {"{0:#0#}", 5, "05"},
        {"s{0:#}.png", 0, "s.png"},
        {"{0:0}", 0, "0"},
        {"{0:#,##0}", 1234567, "1,234,567"},
        {"{0:#,##0}", -1234, "-1,234"},
        {"{0:#,#}", 999, "999"},
        {"{0:0-00}", 12345, "123-45"},
        {"{0:0-00}", 5, "0-05"},
        {"{0:'n'0}", -5, "-n5"},
        {"{0:\"#\"00}", 5, "#05"},
        {"{0:\\#0}", 5, "#5"},
        {"{0:0p}", 5, "5p"},
        {"{0:p0}", 5, {}, "unsupported numeric format \"p0\""},
        // A name that leaves the folder is the storage layer's to refuse, not the formatter's.
        {"../{0}.png", 1, "../1.png"},

        // Braces that do not pair.
        {"{", 1, {}, "does not start a format item"},
        {"}", 1, {}, "unpaired '}'"},
        {"{0}}", 1, {}, "unpaired '}'"},
        {"{0", 1, {}, "without its closing '}'"},
        {"{0:D3", 1, {}, "without its closing '}'"},
        {"{0:{0}}", 1, {}, "'{' inside a format"},
        {"{x}", 1, {}, "does not start a format item"},
        {"{ 0}", 1, {}, "does not start a format item"},
        {"{0 x}", 1, {}, "unexpected 'x'"},
        // Arguments other than 0.
        {"{1}", 1, {}, "refers to argument 1"},
        {"{00000000000000000001}", 1, {}, "refers to argument"},
        {"{-1}", 1, {}, "does not start a format item"},
        // Alignments and precisions beyond any file name.
        {"{0,}", 1, {}, "alignment that is not a whole number"},
        {"{0,-}", 1, {}, "alignment that is not a whole number"},
        {"{0,256}", 1, {}, "alignment wider than 255"},
        {"{0,-99999999999999999999}", 1, {}, "alignment wider than 255"},
        {"{0:D256}", 1, {}, "precision over 255"},
        {"{0:D999999999999}", 1, {}, "precision over 255"},
        {"{0:X999999999}", 1, {}, "precision over 255"},
        // Formats we do not write, rather than a wrong name.
        {"{0:Q}", 1, {}, "unsupported numeric format \"Q\""},
        {"{0:N2}", 1, {}, "unsupported numeric format"},
        {"{0:E}", 1, {}, "unsupported numeric format"},
        {"{0:G2}", 123, {}, "too few significant digits"},
        {"{0:0.00}", 1, {}, "unsupported '.'"},
        {"{0:0%}", 1, {}, "unsupported '%'"},
        {"{0:0;(0)}", 1, {}, "unsupported ';'"},
        {"{0:0E+0}", 1, {}, "unsupported 'E'"},
        {"{0:0,}", 1, {}, "not between two digit placeholders"},
        {"{0:,0}", 1, {}, "not between two digit placeholders"},
        {"{0:abc}", 1, {}, "no digit placeholder"},
        {"{0:'0}", 1, {}, "unterminated quoted text"},
        {"{0:0\\}", 1, {}, "'\\' at the end"},
    };
    for (const TemplateCase& c : cases) {
        SCOPED_TRACE(c.pattern.toStdString() + " with " + std::to_string(c.number));
        if (!c.error) {
            EXPECT_EQ(formatComposite(c.pattern, c.number).toStdString(), c.expected.toStdString());
            continue;
        }
        try {
            const QString name = formatComposite(c.pattern, c.number);
            ADD_FAILURE() << "formatted as \"" << name.toStdString() << "\"";
        } catch (const FormatError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find('"' + c.pattern.toStdString() + '"'), std::string::npos) << message;
            EXPECT_NE(message.find(c.error), std::string::npos) << message;
        }
    }
}

} // namespace
} // namespace tessaly
