#include "platform/core/Settings.h"

#include <memory>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QtDebug>

#include "platform/core/Error.h"

namespace tessaly {

namespace {

// Named here rather than through QCoreApplication's organization name, so that the file sits in the
// folder the program has always kept its settings in.
std::unique_ptr<QSettings> settingsFile()
{
    const QString name = QCoreApplication::applicationName();
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, name, name);
}

QString legacyFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' +
           QCoreApplication::applicationName() + QStringLiteral("/settings.json");
}

// The earlier file kept each value as {"type": ..., "value": ...}; only values of a known type whose
// number fits that type come across, as a corrupt file was never read either.
QVariant legacyValue(const QJsonValue& entry)
{
    const QJsonObject object = entry.toObject();
    const QString type = object.value(QLatin1String("type")).toString();
    const QJsonValue value = object.value(QLatin1String("value"));
    if (type == QLatin1String("bool") && value.isBool()) {
        return value.toBool();
    }
    if (type == QLatin1String("string") && value.isString()) {
        return value.toString();
    }
    if (type == QLatin1String("double") && value.isDouble()) {
        return value.toDouble();
    }
    if ((type == QLatin1String("uint32") || type == QLatin1String("int64")) && value.isDouble()) {
        const double number = value.toDouble();
        const bool whole = number == static_cast<double>(static_cast<qint64>(number));
        if (whole && type == QLatin1String("int64")) {
            return static_cast<qint64>(number);
        }
        if (whole && number >= 0 && number <= 4294967295.0) {
            return static_cast<uint>(number);
        }
    }
    return {};
}

void carryOverLegacyValues(QSettings& settings)
{
    constexpr qint64 kMaxLegacyFileSize = 1 << 20;
    QFile legacy(legacyFilePath());
    if (!legacy.open(QIODevice::ReadOnly) || legacy.size() > kMaxLegacyFileSize) {
        return;
    }
    const QJsonObject values = QJsonDocument::fromJson(legacy.readAll()).object();
    bool carried = false;
    for (auto entry = values.begin(); entry != values.end(); ++entry) {
        const QVariant value = legacyValue(entry.value());
        if (value.isValid()) {
            settings.setValue(entry.key(), value);
            carried = true;
        }
    }
    if (!carried) {
        return;
    }
    settings.sync();
    // The values serve this run either way; a folder that cannot be written shows up as an error
    // when a value is next stored.
    if (settings.status() != QSettings::NoError) {
        qWarning("cannot carry the settings of %s over into %s", qPrintable(legacy.fileName()),
                 qPrintable(settings.fileName()));
    }
}

std::unique_ptr<QSettings> openSettings()
{
    auto settings = settingsFile();
    if (!QFileInfo::exists(settings->fileName())) {
        carryOverLegacyValues(*settings);
    }
    return settings;
}

} // namespace

QVariant settingValue(const QString& key)
{
    return openSettings()->value(key);
}

void setSettingValue(const QString& key, const QVariant& value)
{
    const auto settings = openSettings();
    settings->setValue(key, value);
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        throw IOError(QStringLiteral("writing the settings file %1: %2")
                          .arg(settings->fileName(), settings->status() == QSettings::AccessError
                                                         ? QStringLiteral("cannot write it")
                                                         : QStringLiteral("its content is not valid")));
    }
}

QString settingsFilePath()
{
    return settingsFile()->fileName();
}

} // namespace tessaly
