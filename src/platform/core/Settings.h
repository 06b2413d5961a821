#pragma once

#include <QString>
#include <QVariant>

namespace tessaly {

// The user's settings: QSettings' file <config>/<application>/<application>.conf, such as
// ~/.config/tessaly/tessaly.conf. Whenever that file does not exist yet, the values of the program's
// earlier settings file, settings.json in the same folder, are first carried into it, so that nobody
// loses a remembered value to the change of format.

// The stored value, or an invalid QVariant when there is none. Values come back as the text they
// were stored as, so a reader checks the form it expects.
QVariant settingValue(const QString& key);

// Stores the value at once; fails with an IOError naming the file when it cannot be written.
void setSettingValue(const QString& key, const QVariant& value);

QString settingsFilePath();

} // namespace tessaly
