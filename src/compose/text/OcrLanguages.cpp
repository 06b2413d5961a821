/*
 * Finds which Tesseract language data is installed and builds the "+"-joined string that names the
 * languages to read in. That string comes either from a locale, matched through ISO 639 codes, or
 * from the user's own, which is checked name by name. Both ways take the installed list as an
 * argument, so only fetching that list opens an engine. Failures are thrown, as MediaError for
 * missing English data and InvalidArgumentError for a bad user string.
 */
#include "compose/text/OcrLanguages.h"

#include <algorithm>
#include <string>
#include <vector>

#include <tesseract/baseapi.h>

#include "platform/core/Error.h"

namespace tessaly {

namespace {

const QString kEnglish = QStringLiteral("eng");

// Tesseract names its data after ISO 639-2/T, some with a script after it ("srp_latn"); Chinese it
// calls by its scripts.
QStringList dataNamesFor(QLocale::Language language, QLocale::Script script)
{
    if (language == QLocale::Chinese) {
        // Any script but Traditional Han, an unspecified one included, gets the simplified data.
        return {script == QLocale::TraditionalHanScript ? QStringLiteral("chi_tra") : QStringLiteral("chi_sim")};
    }
    QStringList names;
    // The two code sets differ for some languages (German is "deu" and "ger") and agree for most,
    // where the second adds nothing.
    for (const auto type : {QLocale::ISO639Part2T, QLocale::ISO639Part2B}) {
        const QString code = QLocale::languageToCode(language, type);
        if (!code.isEmpty() && !names.contains(code)) {
            names << code;
        }
    }
    return names;
}

} // namespace

QStringList installedOcrLanguages()
{
    // The data folder is Tesseract's to find (its build's default, or TESSDATA_PREFIX); an engine that
    // has opened English knows where it is. Opened only, not loaded: 30 ms, not 180, before a run's
    // engines can start.
    tesseract::TessBaseAPI api;
    api.SetVariable("debug_file", "/dev/null");
    // The two vectors run in parallel: each variable name takes the value at the same index.
    const std::vector<std::string> openOnly{"tessedit_init_config_only"};
    const std::vector<std::string> yes{"1"};
    if (api.Init(nullptr, kEnglish.toLatin1().constData(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &openOnly, &yes,
                 false) != 0) {
        throw MediaError(QStringLiteral("Tesseract has no English language data to read the slides' text with: "
                                        "install tesseract-ocr-eng, or turn off the slides' text"));
    }
    std::vector<std::string> found;
    api.GetAvailableLanguagesAsVector(&found);
    api.End();
    QStringList names;
    for (const std::string& name : found) {
        // "osd" finds a page's orientation and script; it reads no words.
        if (name != "osd") {
            names << QString::fromStdString(name);
        }
    }
    names.sort();
    return names;
}

QString defaultOcrLanguages(const QStringList& installed, const QLocale& locale)
{
    QStringList chosen;
    for (const QString& tag : locale.uiLanguages()) {
        const QLocale wanted(tag);
        // A tag Qt does not recognise also becomes the C locale, which names no language to look
        // for.
        if (wanted.language() == QLocale::C) {
            continue;
        }
        for (const QString& name : dataNamesFor(wanted.language(), wanted.script())) {
            for (const QString& have : installed) {
                // The underscore keeps the match to whole codes: "srp" takes "srp" and "srp_latn",
                // but no longer name that merely begins with those letters.
                const bool matches = have == name || have.startsWith(name + QLatin1Char('_'));
                if (matches && !chosen.contains(have) && have != kEnglish) {
                    chosen << have;
                }
            }
        }
    }
    // Skipped in the loop and added here, English comes last and once, and the result is never
    // empty.
    chosen << kEnglish;
    return chosen.join(QLatin1Char('+'));
}

QString checkedOcrLanguages(const QString& languages, const QStringList& installed)
{
    // The split keeps empty parts, so "", "eng+" and "eng++deu" all reach the first error below.
    const QStringList names = languages.split(QLatin1Char('+'));
    QStringList checked;
    for (const QString& name : names) {
        if (name.isEmpty()) {
            throw InvalidArgumentError(
                QStringLiteral("\"%1\" is no list of languages: name them as Tesseract does, joined by \"+\" (eng+deu)")
                    .arg(languages));
        }
        if (!installed.contains(name)) {
            // Debian package names have no capitals or underscores: "chi_sim" becomes "chi-sim".
            QString packageName = name.toLower();
            packageName.replace(QLatin1Char('_'), QLatin1Char('-'));
            throw InvalidArgumentError(QStringLiteral("Tesseract has no data for the language \"%1\" (installed: %2); "
                                                      "on Debian the package tesseract-ocr-%3 brings it")
                                           .arg(name, installed.join(QStringLiteral(", ")), packageName));
        }
        // A repeated name keeps its first place: "deu+eng+deu" gives "deu+eng".
        if (!checked.contains(name)) {
            checked << name;
        }
    }
    return checked.join(QLatin1Char('+'));
}

} // namespace tessaly
