// What goes to the server: the key line, the agent command, the script and the quoting.

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include "core/devicekeys/device_key_install.h"
#include "devicekeys/offer_support.h"
#include "l10n/app_localizations.h"
#include "support/run_process.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

// Tag and date are passed in, which makes the entire line predictable; the overload without them
// picks both itself and can only be matched by form.
TEST(DeviceKeyTexts, KeyLineWithFixedTagAndDate) {
    const DeviceOffer offer = makeOffer();
    EXPECT_EQ(deviceKeyLine(offer, QStringLiteral("0a1b2c3d"), QDate(2026, 3, 7)),
              QString::fromLatin1(kOfferKeyLine) +
                  QStringLiteral(" ostrel-ssh-device:0a1b2c3d name=\"Anna $(id) laptop\" "
                                 "platform=linux added=2026-03-07"));
}

// Two steps shape the value: the offer cleans and lower-cases it, then the key line drops whatever
// isn't an ASCII letter or digit. "Mac OS_X-14.2" ends as "macosx142", and "Łódź" keeps just its
// "d". If nothing is left the line says "unknown", while an empty platform never gets that far, as
// the offer has already made it "device".
TEST(DeviceKeyTexts, PlatformKeepsOnlyLettersAndDigits) {
    struct Case {
        std::string platform;  // as the new device sent it (the offer cleans and lower-cases it)
        const char* written;
    };
    const Case cases[] = {
        {"linux", "linux"}, {"Mac OS_X-14.2", "macosx142"},
        {" web ", "web"},   {"-_.!?/ ", "unknown"},
        {"Łódź", "d"},      {"", "device"},  // the offer's own default
    };
    for (const Case& c : cases) {
        const DeviceOffer offer = makeOffer("desk", c.platform);
        // The space before "platform=" and the date after it pin down both ends of the value, so a
        // stray character on either side fails.
        EXPECT_TRUE(deviceKeyLine(offer, QStringLiteral("00000000"), QDate(2026, 1, 2))
                        .endsWith(QStringLiteral(" platform=") + QLatin1String(c.written) +
                                  QStringLiteral(" added=2026-01-02")))
            << c.platform;
    }
}

TEST(DeviceKeyTexts, FreshKeyLinesCarryANewTagAndTodaysUtcDate) {
    const DeviceOffer offer = makeOffer();
    const QString first = deviceKeyLine(offer);
    const QRegularExpression form(
        QStringLiteral("^ssh-ed25519 \\S+ ostrel-ssh-device:([0-9a-f]{8}) name=\"Anna \\$\\(id\\) "
                       "laptop\" platform=linux added=(\\d{4}-\\d{2}-\\d{2})$"));
    const auto match = form.match(first);
    ASSERT_TRUE(match.hasMatch()) << first.toStdString();
    // Compared in UTC, since the local date can be a day off.
    EXPECT_EQ(match.captured(2), QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate));
    // Same offer, second call: only the tag may tell the two lines apart. Eight hex digits give
    // about 4.3 billion values, so a chance repeat is very unlikely.
    EXPECT_NE(form.match(deviceKeyLine(offer)).captured(1), match.captured(1));
}

TEST(DeviceKeyTexts, AgentCommandIsExact) {
    const DeviceOffer offer = makeOffer("it's Anna's", "Linux");  // quotes are cleaned out of names
    // PATH stands in double quotes so the server's shell fills in $HOME; the key, name and
    // platform stand in single quotes so it leaves them alone.
    EXPECT_EQ(agentAddCommand(offer),
              QStringLiteral(
                  "env PATH=\"$HOME/.local/bin:$PATH\" ostrel-ssh devices add --json --key '") +
                  QString::fromLatin1(kOfferKeyLine) +
                  QStringLiteral("' --name 'its Annas' --platform 'linux'"));
    // A name with $(id) goes through unchanged, as the offer removes quotes but not this.
    EXPECT_EQ(agentAddCommand(makeOffer()),
              QStringLiteral(
                  "env PATH=\"$HOME/.local/bin:$PATH\" ostrel-ssh devices add --json --key '") +
                  QString::fromLatin1(kOfferKeyLine) +
                  QStringLiteral("' --name 'Anna $(id) laptop' --platform 'linux'"));
}

TEST(DeviceKeyTexts, PlainScriptIsExact) {
    const DeviceOffer offer = makeOffer();
    const QString script = plainAddScript(offer);
    const QString tag = QRegularExpression(QStringLiteral("ostrel-ssh-device:([0-9a-f]{8})"))
                            .match(script)
                            .captured(1);
    // Stops here if no tag was found; the comparison below would otherwise fail with an empty tag
    // and hide the reason.
    ASSERT_EQ(tag.size(), 8);
    const QString today = QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
    const QString key = QString::fromLatin1(kOfferKeyLine);
    // The order of the steps matters. The umask comes before anything is created, the search
    // before any write, and the newline check before the append, or the new entry would run on
    // from an unfinished last line. `grep -F` takes the key as plain text. Exit 3 is the status
    // that installs report as "authorized_keys: exit 3".
    EXPECT_EQ(script,
              QStringLiteral("key='") + key + QStringLiteral("'\n") + QStringLiteral("line='") +
                  key + QStringLiteral(" ostrel-ssh-device:") + tag +
                  QStringLiteral(" name=\"Anna $(id) laptop\" platform=linux added=") + today +
                  QStringLiteral("'\n") +
                  QStringLiteral(
                      "umask 077\n"
                      "f=\"$HOME/.ssh/authorized_keys\"\n"
                      "mkdir -p \"$HOME/.ssh\" && touch \"$f\" || exit 3\n"
                      "if grep -qF \"$key \" \"$f\"; then echo exists; exit 0; fi\n"
                      "if [ -s \"$f\" ] && [ -n \"$(tail -c1 \"$f\")\" ]; then echo >> \"$f\"; fi\n"
                      "printf '%s\\n' \"$line\" >> \"$f\" && echo ok\n"));
}

// Every hostile text comes back from a real shell exactly as it went in.
TEST(DeviceKeyTexts, ShellQuotingSurvivesARealShell) {
    // Three of these would create a file if the shell ran any part of them; its absence is checked
    // at the end.
    const QString cases[] = {
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("it's"),
        QStringLiteral("'"),
        QStringLiteral("''''"),
        QStringLiteral("'; touch /tmp/ostrel-pwned; '"),
        QStringLiteral("$(touch /tmp/ostrel-pwned)"),
        QStringLiteral("`touch /tmp/ostrel-pwned`"),
        QStringLiteral("${HOME} $PATH $1 $@ $$"),
        QStringLiteral("line one\nline two\n"),
        QStringLiteral("back\\slash\\"),
        QStringLiteral("\"double\" \\\" quotes"),
        QStringLiteral("-n"),
        QStringLiteral("%s %d %%"),
        QStringLiteral("* ? [a-z] ~ # & | ; < > ( ) { }"),
        QStringLiteral("tab\there\rcarriage"),
        QStringLiteral("zażółć ✓ 🦆"),
    };
    // A single quote can't stand inside single quotes, so the string is closed, an escaped quote
    // added, and the string opened again: 'it' then \' then 's'.
    EXPECT_EQ(shQuote(QStringLiteral("it's")), QStringLiteral("'it'\\''s'"));
    for (const QString& text : cases) {
        // `printf %s` adds no newline and takes the text as data, not as a format, so "%s %d %%"
        // and a trailing newline can be compared exactly.
        const ProcessResult result =
            runProcess(QStringLiteral("/bin/sh"),
                       {QStringLiteral("-c"), QStringLiteral("printf %s ") + shQuote(text)});
        EXPECT_EQ(result.exitCode, 0) << text.toStdString();
        EXPECT_EQ(result.out, text) << text.toStdString();
    }
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/ostrel-pwned")));
}

// Only the sentence around it is translated; the technical part, "agent: exit 5", stays the same
// in both languages. The count of 3 also checks the Polish plural "serwery".
TEST(DeviceKeyTexts, FailuresReadInTheUsersLanguage) {
    const InstallFailed failed(QStringLiteral("agent: exit 5"));
    EXPECT_EQ(failed.text(englishTexts()), QStringLiteral("Key not added: agent: exit 5"));
    EXPECT_EQ(failed.text(polishTexts()), QStringLiteral("Nie dodano klucza: agent: exit 5"));
    EXPECT_EQ(
        polishTexts().installJumpFailed(QStringLiteral("Bastion")),
        QStringLiteral("Nie dodano: nie udało się dodać klucza do serwera pośredniego Bastion"));
    EXPECT_EQ(polishTexts().linkDone(QStringLiteral("Laptop"), 3),
              QStringLiteral("Wysłano 3 serwery do urządzenia Laptop."));
}
