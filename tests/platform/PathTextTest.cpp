// Names on disk are bytes: how they become text for a reader and, without loss, for the command line.

#include <random>

#include <gtest/gtest.h>

#include "platform/core/PathText.h"

using tessaly::argumentBytes;
using tessaly::argumentText;
using tessaly::readableText;

namespace {

TEST(PathText, ShowsValidUtf8AsItIsAndEscapesEveryOtherByte)
{
    const struct {
        std::string bytes;
        QString readable;
    } cases[] = {
        {"lecture.m4a", "lecture.m4a"},
        {"M\xc3\xa4rz \xe2\x80\xa6 \xf0\x9f\x8e\x93", QString::fromUtf8("M\xc3\xa4rz \xe2\x80\xa6 \xf0\x9f\x8e\x93")},
        {"Aufnahme M\xe4rz.m4a", "Aufnahme M\\xE4rz.m4a"}, // Latin-1
        {"\xc0\x80", "\\xC0\\x80"}, // an overlong NUL
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"}, // a surrogate, written as UTF-8
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}, // past U+10FFFF
        {"\xe2\x82", "\\xE2\\x82"}, // cut short
        {"a\xe2\x82"
         "b",
         "a\\xE2\\x82b"},
        {std::string("nul\0x", 5), QString("nul") + QChar(0) + "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readableText(c.bytes), c.readable) << c.bytes;
    }
}

// Every byte string comes back exactly, and valid UTF-8 is plain text on the way.
TEST(PathText, ArgumentsComeBackAsTheirBytes)
{
    EXPECT_EQ(argumentText("M\xc3\xa4rz"), QString::fromUtf8("M\xc3\xa4rz"));
    EXPECT_EQ(argumentText("M\xe4rz"), QString("M") + QChar(0xdce4) + "rz");
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(static_cast<std::size_t>(round % 13), '\0');
        for (char& b : bytes) {
            // Mostly the bytes that start and continue sequences, where the mistakes would be.
            b = static_cast<char>(round % 3 == 0 ? byte(random) : 0x80 | (byte(random) & 0x7f) | (byte(random) & 0x40));
        }
        ASSERT_EQ(argumentBytes(argumentText(bytes)), bytes) << readableText(bytes).toStdString();
    }
    // Text of any other origin is UTF-8; a lone surrogate that stands for no byte is not text.
    EXPECT_EQ(argumentBytes(QString::fromUtf8("\xf0\x9f\x8e\x93")), "\xf0\x9f\x8e\x93");
    EXPECT_EQ(argumentBytes(QString(QChar(0xd800))), "\xef\xbf\xbd");
}

} // namespace
