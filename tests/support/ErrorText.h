#pragma once

#include <gtest/gtest.h>

#include <QString>

namespace tessaly::test {

// Checks an error's description against a table's expected text: the whole text, or only its start
// when the expected text ends in "..." (the rest names paths or offsets that vary).
inline void expectDescription(const QString& description, const char* expectedText)
{
    QString expected = QString::fromUtf8(expectedText);
    if (expected.endsWith(QLatin1String("..."))) {
        expected.chop(3);
        EXPECT_TRUE(description.startsWith(expected)) << description.toStdString();
    } else {
        EXPECT_EQ(description.toStdString(), expected.toStdString());
    }
}

} // namespace tessaly::test
