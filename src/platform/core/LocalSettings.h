#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include <QString>

namespace tessaly {

// A stored setting keeps its type, so a reader can tell a remembered unsigned number from text.
using SettingValue = std::variant<bool, std::int64_t, std::uint32_t, double, QString>;

// The per-user store of typed values by key that survives restarts: one JSON file, rewritten whole
// and atomically on every change. A missing, unreadable or corrupt file reads as empty.
class LocalSettings {
public:
    explicit LocalSettings(QString filePath);

    // The store in the user's configuration folder (QStandardPaths::AppConfigLocation).
    static LocalSettings& Current();

    std::optional<SettingValue> lookup(const QString& key) const;
    // Fails with an IOError when the file cannot be written; the old file then stays as it was.
    void insert(const QString& key, const SettingValue& value);

    const QString& filePath() const noexcept { return filePath_; }

private:
    QString filePath_;
};

} // namespace tessaly
