#include <gtest/gtest.h>

#include "app/QueryString.h"

using tessaly::QueryString;
using Pair = QueryString::Pair;

namespace {

Pair named(const char16_t* name, const char16_t* value)
{
    return Pair{QString::fromUtf16(name), QString::fromUtf16(value)};
}

Pair bare(const char16_t* value)
{
    return Pair{std::nullopt, QString::fromUtf16(value)};
}

struct ParseCase {
    const char16_t* text;
    std::vector<Pair> pairs;
};

class QueryStringParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(QueryStringParse, GivesThePairsInOrder)
{
    const auto& c = GetParam();
    EXPECT_EQ(QueryString::parse(QString::fromUtf16(c.text)).pairs(), c.pairs)
        << QString::fromUtf16(c.text).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Segments, QueryStringParse,
                         ::testing::Values(ParseCase{u"", {}}, ParseCase{u"?", {}},
                                           ParseCase{u"instance=abc&launchFile=true",
                                                     {named(u"instance", u"abc"), named(u"launchFile", u"true")}},
                                           ParseCase{u"?instance=abc", {named(u"instance", u"abc")}},
                                           // Only one "?" is skipped; the second belongs to the name.
                                           ParseCase{u"??a=1", {named(u"?a", u"1")}},
                                           // The first "=" separates; later ones belong to the value.
                                           ParseCase{u"a=b=c", {named(u"a", u"b=c")}},
                                           ParseCase{u"a=", {named(u"a", u"")}}, ParseCase{u"=v", {named(u"", u"v")}},
                                           ParseCase{u"launchFile", {bare(u"launchFile")}},
                                           ParseCase{u"a=1&", {named(u"a", u"1"), bare(u"")}},
                                           ParseCase{u"&", {bare(u""), bare(u"")}},
                                           ParseCase{u"a=1&&b=2", {named(u"a", u"1"), bare(u""), named(u"b", u"2")}},
                                           // Separators written as escapes are data, not structure.
                                           ParseCase{u"a%3Db=c%26d", {named(u"a=b", u"c&d")}}));

struct DecodeCase {
    const char16_t* text;
    const char16_t* decoded;
};

class QueryComponentDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(QueryComponentDecode, DecodesEscapesAndKeepsMalformedOnes)
{
    const auto& c = GetParam();
    EXPECT_EQ(tessaly::decodeQueryComponent(QString::fromUtf16(c.text)), QString::fromUtf16(c.decoded))
        << QString::fromUtf16(c.text).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, QueryComponentDecode,
    ::testing::Values(DecodeCase{u"a+b", u"a b"}, DecodeCase{u"%2B", u"+"}, DecodeCase{u"a%2Db%2d", u"a-b-"},
                      DecodeCase{u"%41%42", u"AB"},
                      // Runs of bytes are UTF-8; invalid sequences become replacement characters.
                      DecodeCase{u"%C3%A9t%C3%A9", u"\u00e9t\u00e9"}, DecodeCase{u"%E2%82%AC", u"\u20ac"},
                      DecodeCase{u"%F0%9F%98%80", u"\U0001F600"}, DecodeCase{u"%C3", u"\ufffd"},
                      DecodeCase{u"%C3x", u"\ufffdx"}, DecodeCase{u"%FF%41", u"\ufffdA"},
                      // "%u" takes four hex digits as one UTF-16 code unit; pairs of them make one character.
                      DecodeCase{u"%u00e9", u"\u00e9"}, DecodeCase{u"%u20AC", u"\u20ac"},
                      DecodeCase{u"%uD83D%uDE00", u"\U0001F600"},
                      // A lone surrogate stays the code unit it names.
                      DecodeCase{u"%uD83Dx", u"\xD83Dx"},
                      // A byte run ends where a code unit starts.
                      DecodeCase{u"%41%u0042%43", u"ABC"},
                      // A "%" without valid digits stays; what follows is read normally.
                      DecodeCase{u"%", u"%"}, DecodeCase{u"100%", u"100%"}, DecodeCase{u"%4", u"%4"},
                      DecodeCase{u"%G1", u"%G1"}, DecodeCase{u"%%41", u"%A"}, DecodeCase{u"%u", u"%u"},
                      DecodeCase{u"%u12", u"%u12"}, DecodeCase{u"%u123", u"%u123"}, DecodeCase{u"%u12G4", u"%u12G4"},
                      // "%u" with bad digits falls back to a byte escape of "u" - which is no hex digit either.
                      DecodeCase{u"%uzz", u"%uzz"}, DecodeCase{u"%U0041", u"%U0041"},
                      // Literal characters pass through, also outside the BMP.
                      DecodeCase{u"\u00e9\U0001F600", u"\u00e9\U0001F600"}));

TEST(QueryStringLookup, JoinsRepeatedNamesAndIgnoresBareValues)
{
    const QueryString query = QueryString::parse(u"instance=a&x=1&instance=b&launchFile&instance=");
    EXPECT_EQ(query.value(u"instance"), QStringLiteral("a,b,"));
    EXPECT_EQ(query.value(u"x"), QStringLiteral("1"));
    EXPECT_EQ(query.value(u"missing"), std::nullopt);
    EXPECT_TRUE(query.contains(u"x"));
    // A bare segment is a value without a name: it is not the name "launchFile".
    EXPECT_FALSE(query.contains(u"launchFile"));
    EXPECT_EQ(QueryString::parse(u"launchFile=").value(u"launchFile"), QString());
    EXPECT_EQ(QueryString::parse(u"launch%46ile=1").contains(u"launchFile"), true);
}

} // namespace
