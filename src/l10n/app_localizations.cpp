/*
 * Picks the language and plural form of the texts shown and holds the table in effect. Locale
 * strings are first cut to their language part and mapped to a current code, so the support check,
 * the table lookup and the choice of language agree on spellings. The choice yields only a code; a
 * caller has to look up its table and set it before texts() changes.
 */
#include "l10n/app_localizations.h"

#include <QHash>
#include <atomic>

namespace ostrel {

PluralCategory pluralCategory(const QString& language, long long count) {
    const long long n = count < 0 ? -count : count;
    // Expects a bare language code: "pol" counts as Polish, but "pl-PL" is not cut here and gets
    // the English rule.
    if (canonicalLanguageCode(language) == QStringLiteral("pl")) {
        // CLDR: one: i = 1; few: i % 10 = 2..4 and i % 100 != 12..14; many: the other integers.
        if (n == 1) return PluralCategory::one;
        const long long mod10 = n % 10;
        const long long mod100 = n % 100;
        // 22 is few, while 12 and 112 end in 12 and so fall through to many, as do 0 and 21.
        if (mod10 >= 2 && mod10 <= 4 && !(mod100 >= 12 && mod100 <= 14)) return PluralCategory::few;
        return PluralCategory::many;
    }
    return n == 1 ? PluralCategory::one : PluralCategory::other;
}

QStringList supportedLocales() {
    return {QStringLiteral("en"), QStringLiteral("pl")};
}

QString canonicalLanguageCode(const QString& code) {
    // Legacy and overlong codes of the CLDR language alias table.
    static const QHash<QString, QString> aliases = {
        {QStringLiteral("iw"), QStringLiteral("he")},
        {QStringLiteral("in"), QStringLiteral("id")},
        {QStringLiteral("ji"), QStringLiteral("yi")},
        {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")},
        {QStringLiteral("tl"), QStringLiteral("fil")},
        {QStringLiteral("eng"), QStringLiteral("en")},
        {QStringLiteral("pol"), QStringLiteral("pl")},
        {QStringLiteral("deu"), QStringLiteral("de")},
        {QStringLiteral("ger"), QStringLiteral("de")},
        {QStringLiteral("fra"), QStringLiteral("fr")},
        {QStringLiteral("fre"), QStringLiteral("fr")},
    };
    const QString lower = code.trimmed().toLower();
    // A code without an alias comes back trimmed and in lower case.
    return aliases.value(lower, lower);
}

namespace {
QString languagePart(const QString& locale) {
    return canonicalLanguageCode(locale.section(u'-', 0, 0).section(u'_', 0, 0));
}
}  // namespace

bool isSupportedLocale(const QString& locale) {
    return supportedLocales().contains(languagePart(locale));
}

const AppLocalizations* lookupAppLocalizations(const QString& locale) {
    const QString language = languagePart(locale);
    // The codes here must match supportedLocales(), or a locale reported as supported would get
    // nullptr.
    if (language == QStringLiteral("en")) return &englishTexts();
    if (language == QStringLiteral("pl")) return &polishTexts();
    return nullptr;
}

QString resolveLanguage(const QString& languageSetting, const QStringList& systemLanguages) {
    if (languageSetting != QStringLiteral("system") && isSupportedLocale(languageSetting))
        return languagePart(languageSetting);
    // Also reached when the setting names an unsupported language; {"de-DE", "pl-PL"} then gives
    // "pl".
    for (const QString& system : systemLanguages) {
        if (isSupportedLocale(system)) return languagePart(system);
    }
    return supportedLocales().first();
}

namespace {
std::atomic<const AppLocalizations*> current{nullptr};
}

const AppLocalizations& texts() {
    const AppLocalizations* table = current.load();
    return table ? *table : englishTexts();
}

void setCurrentTexts(const AppLocalizations& table) {
    // Only the address is kept, so the table must outlive every later use of texts().
    current.store(&table);
}

}  // namespace ostrel
