#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

namespace tessaly {

// The languages Tesseract has data for on this system, in its names ("deu", "eng", "chi_sim"),
// sorted. MediaError when it has none, or not even English.
QStringList installedOcrLanguages();

// The languages slides are read in when the user names none: the installed ones the user's
// languages ask for (QLocale::uiLanguages), then English, in Tesseract's form: "deu+eng".
QString defaultOcrLanguages(const QStringList& installed, const QLocale& locale = QLocale::system());

// `languages` in Tesseract's form ("eng+deu") checked against what is installed; InvalidArgumentError
// naming a missing language and the package that brings it.
QString checkedOcrLanguages(const QString& languages, const QStringList& installed);

} // namespace tessaly
