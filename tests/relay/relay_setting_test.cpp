/*
 * Checks through a temporary settings file that the relay URL starts as a usable default, reaches
 * the disk only once it differs from that default, and survives a reload.
 */
#include <gtest/gtest.h>

#include "app/app_settings.h"
#include "core/relay/relay_url.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

// The relay base URL is a setting; the file keeps its usual keys until the user changes it.
TEST(RelaySetting, WrittenOnlyWhenChangedAndReadBack) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("settings.json"));
    auto settings = AppSettings::load(path);
    EXPECT_EQ(settings->values().relayUrl, QString::fromLatin1(kDefaultRelayUrl));
    EXPECT_TRUE(usableRelayUrl(settings->values().relayUrl));
    waitFor(settings->update([](SettingsValues&) {}));
    EXPECT_EQ(readFile(path).find("relayUrl"), std::string::npos);

    const QString own = QStringLiteral("https://relay.example.org/ostrel-relay");
    waitFor(settings->update([&](SettingsValues& v) { v.relayUrl = own; }));
    // The match is on exact text, so it also fixes compact JSON with no space after the colon and
    // unescaped slashes.
    EXPECT_NE(readFile(path).find(R"("relayUrl":"https://relay.example.org/ostrel-relay")"),
              std::string::npos);
    EXPECT_EQ(AppSettings::load(path)->values().relayUrl, own);
}
