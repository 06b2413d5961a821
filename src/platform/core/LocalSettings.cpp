/*
 * Keeps typed settings in one JSON object on disk, each key mapped to an entry that encode writes
 * and decode reads back. The object holds only the path and caches nothing: lookup reads the file
 * anew each time, and insert reads the whole store, replaces one entry and writes everything back.
 * Two instances on the same path therefore see each other's finished changes.
 */
#include "platform/core/LocalSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include "platform/core/Error.h"

namespace tessaly {

namespace {

// Each entry is stored as {"type": ..., "value": ...} so that the type survives the round trip.
constexpr qint64 kMaxSettingsFileSize = 1 << 20;

QJsonObject readStore(const QString& path)
{
    QFile file(path);
    // Anything above 1 << 20 (1,048,576) bytes counts as empty, without being read into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSettingsFileSize) {
        return {};
    }
    const auto document = QJsonDocument::fromJson(file.readAll());
    return document.isObject() ? document.object() : QJsonObject{};
}

// The stored label and the JSON type must agree; an entry labelled "bool" that holds text gives
// nullopt, as does an unknown label.
std::optional<SettingValue> decode(const QJsonValue& entry)
{
    const auto object = entry.toObject();
    const auto type = object.value(QLatin1String("type")).toString();
    const auto value = object.value(QLatin1String("value"));
    if (type == QLatin1String("bool") && value.isBool()) {
        return SettingValue{value.toBool()};
    }
    if (type == QLatin1String("string") && value.isString()) {
        return SettingValue{value.toString()};
    }
    if (type == QLatin1String("double") && value.isDouble()) {
        return SettingValue{value.toDouble()};
    }
    if ((type == QLatin1String("uint32") || type == QLatin1String("int64")) && value.isDouble()) {
        const double number = value.toDouble();
        // Refuses fractions: 2.5 truncates to 2, which differs from 2.5, so the entry gives
        // nullopt.
        if (number != static_cast<double>(static_cast<std::int64_t>(number))) {
            return std::nullopt;
        }
        const auto integer = static_cast<std::int64_t>(number);
        if (type == QLatin1String("int64")) {
            return SettingValue{integer};
        }
        // Outside 0 to 4294967295 the cast would wrap, so -1 or 4294967296 falls through to
        // nullopt instead.
        if (integer >= 0 && integer <= 0xFFFFFFFFLL) {
            return SettingValue{static_cast<std::uint32_t>(integer)};
        }
    }
    return std::nullopt;
}

QJsonObject encode(const SettingValue& value)
{
    // The labels written here are the ones decode compares with, so both must change together.
    return std::visit(
        [](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            QJsonObject entry;
            if constexpr (std::is_same_v<T, bool>) {
                entry.insert(QLatin1String("type"), QLatin1String("bool"));
                entry.insert(QLatin1String("value"), v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                entry.insert(QLatin1String("type"), QLatin1String("int64"));
                entry.insert(QLatin1String("value"), static_cast<qint64>(v));
            } else if constexpr (std::is_same_v<T, std::uint32_t>) {
                entry.insert(QLatin1String("type"), QLatin1String("uint32"));
                entry.insert(QLatin1String("value"), static_cast<qint64>(v));
            } else if constexpr (std::is_same_v<T, double>) {
                entry.insert(QLatin1String("type"), QLatin1String("double"));
                entry.insert(QLatin1String("value"), v);
            } else {
                // Takes whatever the branches above leave, today only QString; a type added to
                // SettingValue needs its own branch, or it would be labelled as a string.
                entry.insert(QLatin1String("type"), QLatin1String("string"));
                entry.insert(QLatin1String("value"), v);
            }
            return entry;
        },
        value);
}

} // namespace

LocalSettings::LocalSettings(QString filePath) : filePath_(std::move(filePath)) {}

LocalSettings& LocalSettings::Current()
{
    // Built on the first call, and the path stays fixed from then on. The configuration folder
    // depends on the application's name, so that must be set before.
    static LocalSettings settings(
        QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QLatin1String("/settings.json"));
    return settings;
}

std::optional<SettingValue> LocalSettings::lookup(const QString& key) const
{
    const auto store = readStore(filePath_);
    const auto entry = store.value(key);
    // A missing key yields an undefined value, which is no object either, so it ends here too.
    if (!entry.isObject()) {
        return std::nullopt;
    }
    return decode(entry);
}

void LocalSettings::insert(const QString& key, const SettingValue& value)
{
    auto store = readStore(filePath_);
    store.insert(key, encode(value));

    const QFileInfo info(filePath_);
    // QSaveFile does not create folders; mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(info.absolutePath())) {
        throw IOError(QStringLiteral("creating the settings folder %1").arg(info.absolutePath()));
    }
    QSaveFile file(filePath_);
    if (!file.open(QIODevice::WriteOnly)) {
        throw IOError(QStringLiteral("writing the settings file %1: %2").arg(filePath_, file.errorString()));
    }
    file.write(QJsonDocument(store).toJson());
    // Only commit puts the new content in place of the old file. It also fails when an earlier
    // write did, which is why write's result is not tested above.
    if (!file.commit()) {
        throw IOError(QStringLiteral("writing the settings file %1: %2").arg(filePath_, file.errorString()));
    }
}

} // namespace tessaly
