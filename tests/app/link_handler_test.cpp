/*
 * Checks how links get into the app: LinkHandler passes an accepted link to its callback and drops
 * a repeat of the last one within three seconds, while parseCommandLine sorts arguments into
 * options and links. Time comes from a FakeClock, so the tests step to either side of the limit
 * without waiting.
 */
#include <gtest/gtest.h>

#include "app/command_line.h"
#include "app/link_handler.h"
#include "support/fake_clock.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

TEST(LinkHandler, TheSameLinkWithin3SecondsOpensOnce) {
    FakeClock clock;
    QStringList opened;
    LinkHandler handler(clock, [&](const QUrl& url) { opened << url.toString(); });
    const QUrl pair(QStringLiteral("ostrel://pair?v=1&h=a"));
    const QUrl other(QStringLiteral("ostrel://pair?v=1&h=b"));

    EXPECT_TRUE(handler.handle(pair));
    EXPECT_FALSE(handler.handle(pair));
    EXPECT_TRUE(handler.handle(other));  // a different link opens at once
    EXPECT_TRUE(handler.handle(pair));   // it was not the last handled link any more
    clock.advance(2999ms);
    EXPECT_FALSE(handler.handle(pair));
    // Now 5999 ms after the last opening and 3000 ms after the refused repeat, so the link opens
    // by either count.
    clock.advance(3000ms);
    EXPECT_TRUE(handler.handle(pair));
    EXPECT_EQ(opened.size(), 4);
}

TEST(LinkHandler, ThreeSecondsExactlyCountsAsLongEnough) {
    FakeClock clock;
    int opened = 0;
    LinkHandler handler(clock, [&](const QUrl&) { ++opened; });
    const QUrl pair(QStringLiteral("ostrel://pair?v=1"));
    handler.handle(pair);
    clock.advance(2999ms);
    handler.handle(pair);
    // This is 3000 ms after the opening but 1 ms after the refused repeat. The second opening
    // shows that a refusal does not restart the three seconds.
    clock.advance(1ms);
    handler.handle(pair);
    EXPECT_EQ(opened, 2);
}

TEST(LinkHandler, OnlyOstrelLinksFromTheCommandLine) {
    FakeClock clock;
    QStringList opened;
    LinkHandler handler(clock, [&](const QUrl& url) { opened << url.host(); });
    handler.handleArguments(
        {QStringLiteral("https://example.com"), QStringLiteral("ostrel://pair?x=1"),
         QStringLiteral("ostrel://pair?x=1"), QStringLiteral("ostrel://bad host%zz"),
         QStringLiteral("ostrel://device?y=2")});
    // The clock stands still, so the second pair link is dropped as a repeat; the https link and
    // the malformed host do not open either.
    EXPECT_EQ(opened, (QStringList{"pair", "device"}));
    EXPECT_FALSE(handler.handle(QUrl(QStringLiteral("https://pair"))));
}

TEST(CommandLine, Options) {
    auto parsed = parseCommandLine({"--data-dir", "/tmp/x", "ostrel://pair?a=1", "--verbose"});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->dataDir, QStringLiteral("/tmp/x"));
    EXPECT_TRUE(parsed->verbose);
    EXPECT_EQ(parsed->links, QStringList{"ostrel://pair?a=1"});

    EXPECT_EQ(parseCommandLine({"--data-dir=/d"})->dataDir, QStringLiteral("/d"));
    // Qt's own options must get through, with one dash or two and with the value apart or after
    // "=".
    EXPECT_TRUE(parseCommandLine({"-platform", "offscreen", "--style=fusion", "-reverse"}));
    EXPECT_TRUE(parseCommandLine({"--help"})->help);
    for (const QStringList& bad : {QStringList{"--bogus"}, QStringList{"--data-dir"},
                                   QStringList{"-x"}, QStringList{"--data-dir="}})
        EXPECT_FALSE(parseCommandLine(bad)) << bad.join(u' ').toStdString();
}
