/*
 * Checks over a private bus that instanceBusName turns any key, be it empty, 10,000 characters
 * long or full of path signs, into a name under one prefix that no other key shares and the bus
 * accepts.
 */
#include <gtest/gtest.h>

#include <set>

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include "platform/desktop/InstanceService.h"
#include "support/PrivateBus.h"

using namespace tessaly;

namespace {

TEST(InstanceBusName, GivesEveryKeyAValidNameOfItsOwn)
{
    const QString keys[] = {QStringLiteral("0b9f3c3e-1d2a-4c1b-9a7e-3f5d2c1b0a99"), QString(), QStringLiteral("a,b"),
                            QString(10000, u'k'), QStringLiteral("../../etc/passwd"),
                            QStringLiteral("org.tessaly.Tessaly"),
                            // Unpaired surrogates that one UTF-8 conversion would make alike.
                            QString(QChar(0xD800)), QString(QChar(0xDBFF))};
    test::PrivateBus bus;
    QDBusConnection connection = bus.connect(QStringLiteral("names"));
    std::set<QString> seen;
    for (const QString& key : keys) {
        const QString name = instanceBusName(key);
        EXPECT_TRUE(name.startsWith(QStringLiteral("org.tessaly.Tessaly."))) << name.toStdString();
        // The insert reports false when an earlier key already gave this name, so a clash between
        // two keys shows here.
        EXPECT_TRUE(seen.insert(name).second) << name.toStdString();
        // A second call must agree with the first, so nothing random or counted may enter the
        // name.
        EXPECT_EQ(instanceBusName(QString(key)), name);
        // The bus itself is the judge of a name's validity.
        EXPECT_TRUE(connection.registerService(name))
            << name.toStdString() << ": " << connection.lastError().message().toStdString();
    }
}

} // namespace
