/*
 * Runs AppSettings against real files in a temporary folder, from load() through values() and
 * update() to the JSON that is written. Loading does not fail on a missing or damaged file; what
 * cannot be read keeps its default. An update changes the values in memory first and writes the
 * file afterwards, so a failed write leaves the new values in place.
 */
#include <gtest/gtest.h>

#include "app/app_settings.h"
#include "core/diag/diag.h"
#include "core/errors/errors.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Repeated calls with the same dir replace one file, so settings loaded earlier in a test share
// their path with the later ones.
std::unique_ptr<AppSettings> loadFrom(const TempDir& dir, const std::string& content) {
    const QString path = dir.file(QStringLiteral("settings.json"));
    writeFile(path, content);
    return AppSettings::load(path);
}

// Compared byte for byte with the written file: the order of the keys counts, and so does the
// decimal point of 13.0. A new setting or a changed default has to be entered here at the place
// where it is written.
const std::string kDefaultsFile =
    R"({"language":"system","themeMode":"system","accent":0,"fontSize":13.0,"terminalTheme":"default",)"
    R"("cursor":"block","keepAwake":false,"appLock":false,"lockMethod":"pin","lockAfter":60,)"
    R"("diagShipping":false,"push":true,"diagAsked":false,"keyboard":"email",)"
    R"("barKeys":["esc","ctrl","alt","tab","bksp","left","up","down","right","pipe","tilde","slash",)"
    R"("dash","home","end","pgup","pgdn","ctrlc"],"barRows":1,"keyBar":false,"altScroll":"auto",)"
    R"("tmuxPrefix":"C-b","checkUpdates":true,"autoInstallUpdates":true})";

}  // namespace

TEST(AppSettings, MissingFileGivesDefaultsAndUpdateWritesEveryKeyInOrder) {
    TempDir dir;
    auto settings = AppSettings::load(dir.file(QStringLiteral("settings.json")));
    EXPECT_EQ(settings->values(), SettingsValues());
    int notified = 0;
    QObject::connect(settings.get(), &AppSettings::changed, [&] { ++notified; });
    // An update that alters nothing still notifies once and still writes, which is how the missing
    // file comes to hold every default.
    waitFor(settings->update([](SettingsValues&) {}));
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(readFile(settings->path()), kDefaultsFile);
    // What was written reads back as the same values.
    EXPECT_EQ(AppSettings::load(settings->path())->values(), SettingsValues());
}

TEST(AppSettings, PartialReadsStopAtTheFirstWrongType) {
    TempDir dir;
    // "accent" is a text: the two keys before it are read, everything after keeps defaults.
    auto settings = loadFrom(
        dir,
        R"({"language":"pl","themeMode":"dark","accent":"two","fontSize":20,"keepAwake":true})");
    EXPECT_EQ(settings->values().language, QStringLiteral("pl"));
    EXPECT_EQ(settings->values().themeMode, ThemeMode::dark);
    EXPECT_EQ(settings->values().accent, 0);
    // 20 and true would be valid by themselves, but they come after the wrong type, so 13.0 and
    // false stand.
    EXPECT_EQ(settings->values().fontSize, 13.0);
    EXPECT_FALSE(settings->values().keepAwake);
}

// A settings file of 100,000 keys took half a minute to read (keys found by linear search)
// and held up the start. It is refused as damaged: the defaults stand.
TEST(AppSettings, AFileOfAHundredThousandKeysIsRefused) {
    TempDir dir;
    // The first key is valid on its own. Were the file read in part, language would be "pl" and
    // the comparison with the defaults would fail.
    std::string wide = R"({"language":"pl")";
    for (int i = 0; i < 100000; ++i) wide += ",\"k" + std::to_string(i) + "\":0";
    auto settings = loadFrom(dir, wide + "}");
    EXPECT_EQ(settings->values(), SettingsValues());
}

TEST(AppSettings, ReadingRules) {
    TempDir dir;
    // Unknown member names keep the default and reading goes on.
    auto a =
        loadFrom(dir, R"({"themeMode":"sepia","cursor":"beam","accent":3,"lockMethod":"bio"})");
    EXPECT_EQ(a->values().themeMode, ThemeMode::system);
    EXPECT_EQ(a->values().cursor, CursorShape::block);
    // This key follows two unknown names, so the 3 shows that reading went on, unlike after a
    // wrong type.
    EXPECT_EQ(a->values().accent, 3);
    EXPECT_EQ(a->values().lockMethod, QStringLiteral("pin"));

    // Out-of-range accent is clamped when used and kept as stored.
    auto b = loadFrom(dir, R"({"accent":9,"fontSize":14,"language":null,"barKeys":["esc","tab"]})");
    EXPECT_EQ(b->values().accent, 9);
    EXPECT_EQ(b->accentColor(), kAccentColors[4]);
    EXPECT_EQ(b->values().fontSize, 14.0);
    // A null keeps the default without ending the read as a wrong type does: barKeys, which comes
    // later, is still taken.
    EXPECT_EQ(b->values().language, QStringLiteral("system"));
    EXPECT_EQ(b->values().barKeys, (QStringList{"esc", "tab"}));
    waitFor(b->update([](SettingsValues&) {}));
    const Json written = Json::parse(readFile(b->path()));
    EXPECT_EQ(written["accent"], 9);
    // Compared as text because the number alone would not show the difference: 14 was read, and
    // 14.0 is written.
    EXPECT_EQ(dumpJson(written["fontSize"]), "14.0");
    EXPECT_EQ(written["lockMethod"], "pin");

    // Damaged files never fail: not JSON, not an object.
    for (const char* text : {"{", "[1,2]", "null", "\xff\xfe"}) {
        auto c = loadFrom(dir, text);
        EXPECT_EQ(c->values(), SettingsValues()) << text;
    }
}

TEST(AppSettings, LockMethodIsAlwaysPinOnTheDesktop) {
    TempDir dir;
    auto settings = loadFrom(dir, R"({"lockMethod":"biometric"})");
    // The file was the first way in for another method, update() is the second. Both must end as
    // "pin", in memory and on disk.
    waitFor(
        settings->update([](SettingsValues& v) { v.lockMethod = QStringLiteral("biometric"); }));
    EXPECT_EQ(settings->values().lockMethod, QStringLiteral("pin"));
    EXPECT_EQ(Json::parse(readFile(settings->path()))["lockMethod"], "pin");
}

// The order of choice is the theme asked for, then the one in the settings, then the default.
// Addresses are compared, so the result must be the very entry findTerminalTheme() returns and not
// a copy.
TEST(AppSettings, TerminalThemeFallbacks) {
    TempDir dir;
    auto settings = loadFrom(dir, R"({"terminalTheme":"dracula"})");
    EXPECT_EQ(&settings->terminal(), findTerminalTheme(QStringLiteral("dracula")));
    EXPECT_EQ(&settings->terminalFor(QStringLiteral("ocean")),
              findTerminalTheme(QStringLiteral("ocean")));
    EXPECT_EQ(&settings->terminalFor(QStringLiteral("gone")),
              findTerminalTheme(QStringLiteral("dracula")));
    EXPECT_EQ(&settings->terminalFor(std::nullopt), findTerminalTheme(QStringLiteral("dracula")));

    auto unknown = loadFrom(dir, R"({"terminalTheme":"gone"})");
    EXPECT_EQ(&unknown->terminal(), &defaultTerminalTheme());
}

TEST(AppSettings, LocaleAndLinkedValues) {
    TempDir dir;
    // Loading reaches beyond the object: it also switches shipping in the process-wide Diag. The
    // update below turns it off again, so later tests do not start with it on.
    auto settings = loadFrom(dir, R"({"language":"pl","diagShipping":true})");
    EXPECT_EQ(settings->locale(), QStringLiteral("pl"));
    EXPECT_TRUE(Diag::instance().shippingEnabled());
    waitFor(settings->update([](SettingsValues& v) {
        v.diagShipping = false;
        v.language = QStringLiteral("system");
    }));
    EXPECT_FALSE(Diag::instance().shippingEnabled());
    EXPECT_EQ(settings->locale(), std::nullopt);
}

TEST(AppSettings, WriteErrorReachesTheCallerButTheValuesAreAlreadyNew) {
    TempDir dir;
    // A plain file stands where the path needs a folder, so the write fails whatever rights the
    // user running the test has.
    writeFile(dir.file(QStringLiteral("blocker")), "");
    auto settings = AppSettings::load(dir.file(QStringLiteral("blocker/settings.json")));
    Task<void> update = settings->update([](SettingsValues& v) { v.keyBar = true; });
    // Checked before the task is waited for: the new value is there as soon as update() returns,
    // and the error comes out of the task later.
    EXPECT_TRUE(settings->values().keyBar);
    EXPECT_THROW(waitFor(update), FileError);
}
