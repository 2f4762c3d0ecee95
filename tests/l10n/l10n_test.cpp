/*
 * Pins the wording of the English and Polish text tables, the rules that pick a plural form and a
 * language, and the sentence shown for an exception. Loops over both tables check what must hold
 * in either language, such as a name or a count turning up in the text, while exact sentences are
 * compared for one language at a time. describeError gets a table and an exception, so its
 * expected results change with the wording of the tables as well as with the exception types. The
 * tests share just the constant tables, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "core/describe/describe_error.h"
#include "core/errors/errors.h"
#include "core/keys/key_errors.h"
#include "core/ssh/ssh_errors.h"
#include "l10n/app_localizations.h"

using namespace ostrel;

namespace {
// The loops below cover the tables listed here, so a new language has to be added to be checked.
// Keeping addresses requires both functions to return references to objects that outlive the
// tests.
const AppLocalizations* const kTables[] = {&englishTexts(), &polishTexts()};
}

TEST(Texts, EveryTextExistsInBothTables) {
    for (const AppLocalizations* table : kTables) {
        // The cast needs the TextId values to run from 0 to kTextCount - 1 without gaps. Trimming
        // makes a text of blanks count as missing.
        for (int i = 0; i < kTextCount; ++i)
            EXPECT_FALSE(table->text(static_cast<TextId>(i)).trimmed().isEmpty())
                << table->localeName().toStdString() << " text #" << i;
        const QString name = QStringLiteral("Laptop");
        // These counts reach the three Polish forms: 1 is one, 2 and 22 are few, 0 and 5 are many.
        // A form that lost its placeholder would therefore show up.
        for (int count : {0, 1, 2, 5, 22}) {
            EXPECT_TRUE(table->webGranted(name, count).contains(name));
            EXPECT_TRUE(table->linkDone(name, count).contains(name));
            // linkReceived takes the count first, the other two sentences the name first.
            EXPECT_TRUE(table->linkReceived(count, name).contains(name));
            EXPECT_TRUE(table->sftpDeleteMany(count).contains(QString::number(count)));
        }
        EXPECT_TRUE(
            table->errPairingRejected(QStringLiteral("msg")).contains(QStringLiteral("msg")));
        EXPECT_TRUE(
            table->errHostKeyMismatch(QStringLiteral("SHA256:a"), QStringLiteral("SHA256:b"))
                .contains(QStringLiteral("SHA256:b")));
        EXPECT_TRUE(
            table->keyUnsupported(QStringLiteral("ssh-dss")).contains(QStringLiteral("ssh-dss")));
        EXPECT_TRUE(table->dataSetAside({QStringLiteral("hosts.json")})
                        .contains(QStringLiteral("hosts.json")));
    }
    // The Polish table is a translation, not a copy.
    EXPECT_NE(englishTexts().noServersYet(), polishTexts().noServersYet());
}

TEST(Texts, TransferTextsCarryTheirValues) {
    const QString path = QStringLiteral("/srv/x");
    for (const AppLocalizations* table : kTables) {
        // endsWith is stricter than contains: the path must close the sentence in both languages,
        // with not even a full stop after it.
        for (const QString& text :
             {table->errSourceNotFound(path), table->errUnsafeFileName(path), table->errNotAFolder(path),
              table->errIsAFolder(path), table->errSameFile(path), table->errNotRegularFile(path),
              table->errTooManyEntries(path), table->transferFailed(path)})
            EXPECT_TRUE(text.endsWith(path)) << text.toStdString();
        for (int count : {1, 2, 5, 22}) {
            // The arguments are the number done and the total, so 1 and 22 must begin with "1/22".
            EXPECT_TRUE(table->transferFiles(1, count).startsWith(QStringLiteral("1/") + QString::number(count)));
            EXPECT_TRUE(table->transferSpecialSkipped(count).contains(QString::number(count)));
        }
    }
    EXPECT_EQ(englishTexts().transferSpecialSkipped(2), QStringLiteral("2 special files skipped"));
    EXPECT_EQ(polishTexts().transferSpecialSkipped(5), QStringLiteral("pominięto 5 plików specjalnych"));
    // After a fraction the Polish noun is in the genitive, so a total of 1 gives "pliku" and not
    // the "plik" of a plain count.
    EXPECT_EQ(polishTexts().transferFiles(1, 1), QStringLiteral("1/1 pliku"));
}

TEST(Texts, EnglishPluralSentences) {
    const AppLocalizations& en = englishTexts();
    EXPECT_EQ(en.webGranted(QStringLiteral("Firefox"), 1),
              QStringLiteral("“Firefox” can open 1 server."));
    EXPECT_EQ(en.webGranted(QStringLiteral("Firefox"), 2),
              QStringLiteral("“Firefox” can open 2 servers."));
    EXPECT_EQ(en.linkDone(QStringLiteral("Pixel"), 1), QStringLiteral("Sent 1 server to Pixel."));
    // Unlike the sentences above, this text ends without a full stop.
    EXPECT_EQ(en.linkReceived(3, QStringLiteral("Pixel")),
              QStringLiteral("Added 3 servers from Pixel"));
    EXPECT_EQ(en.sftpDeleteMany(1), QStringLiteral("Delete 1 items?"));
}

// In Polish 1 stands alone, a last digit of 2 to 4 is few unless the number ends in 12 to 14, and
// the rest is many. So 22 and 104 are few, while 12 and 112 are many: the last two digits have to
// be looked at, not just the last one.
TEST(Texts, PolishPluralCategories) {
    const struct {
        int count;
        PluralCategory category;
        const char* servers;
    } cases[] = {
        {1, PluralCategory::one, "1 serwer"},      {2, PluralCategory::few, "2 serwery"},
        {5, PluralCategory::many, "5 serwerów"},   {22, PluralCategory::few, "22 serwery"},
        {25, PluralCategory::many, "25 serwerów"}, {0, PluralCategory::many, "0 serwerów"},
        {12, PluralCategory::many, "12 serwerów"}, {112, PluralCategory::many, "112 serwerów"},
        {104, PluralCategory::few, "104 serwery"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pluralCategory(QStringLiteral("pl"), c.count), c.category) << c.count;
        // Checks the table apart from pluralCategory, since a right category could still be paired
        // with the wrong noun form.
        EXPECT_TRUE(polishTexts()
                        .linkDone(QStringLiteral("X"), c.count)
                        .contains(QString::fromUtf8(c.servers)))
            << polishTexts().linkDone(QStringLiteral("X"), c.count).toStdString();
    }
    EXPECT_EQ(pluralCategory(QStringLiteral("en"), 1), PluralCategory::one);
    // English has just one and other, and zero takes the plural form.
    EXPECT_EQ(pluralCategory(QStringLiteral("en"), 0), PluralCategory::other);
}

TEST(Locales, CanonicalisationAndLookup) {
    // A canonical code need not be a supported one: "he" is not in the list checked at the end.
    EXPECT_EQ(canonicalLanguageCode(QStringLiteral("iw")), QStringLiteral("he"));
    EXPECT_EQ(canonicalLanguageCode(QStringLiteral("POL")), QStringLiteral("pl"));
    EXPECT_TRUE(isSupportedLocale(QStringLiteral("pl_PL")));
    EXPECT_TRUE(isSupportedLocale(QStringLiteral("en-GB")));
    EXPECT_FALSE(isSupportedLocale(QStringLiteral("de")));
    // Compares addresses, so the lookup must return the shared table itself and not a copy. For an
    // unsupported language it gives nullptr, which a caller has to handle.
    EXPECT_EQ(lookupAppLocalizations(QStringLiteral("pol")), &polishTexts());
    EXPECT_EQ(lookupAppLocalizations(QStringLiteral("fr")), nullptr);
    EXPECT_EQ(supportedLocales(), (QStringList{QStringLiteral("en"), QStringLiteral("pl")}));
}

TEST(Locales, LanguageInEffect) {
    // With "system" the first supported entry wins, region ignored: de-DE is skipped and pl-PL
    // gives "pl". If none is supported, or the list is empty, the result is "en". A supported
    // setting beats the system list, and an unknown one such as "xx" acts like "system".
    const struct {
        const char* setting;
        QStringList system;
        const char* expected;
    } cases[] = {
        {"system", {"de-DE", "de"}, "en"},
        {"system", {"pl-PL"}, "pl"},
        {"system", {"de-DE", "pl-PL"}, "pl"},
        {"system", {}, "en"},
        {"en", {"pl-PL"}, "en"},
        {"pl", {"en-US"}, "pl"},
        {"xx", {"pl-PL"}, "pl"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveLanguage(QString::fromUtf8(c.setting), c.system),
                  QString::fromUtf8(c.expected))
            << c.setting;
}

TEST(DescribeError, RowsInOrder) {
    // Taking an exception_ptr lets a row pass a value of any type, even the int in the last one.
    auto describe = [](std::exception_ptr e, const AppLocalizations& l10n = englishTexts()) {
        return describeError(l10n, e);
    };
    EXPECT_EQ(describe(std::make_exception_ptr(TimeoutError(QStringLiteral("read")))),
              QStringLiteral("The server doesn't respond — check the address, port and network"));
    EXPECT_EQ(
        describe(std::make_exception_ptr(TimeoutError(QStringLiteral("read"))), polishTexts()),
        QStringLiteral("Serwer nie odpowiada — sprawdź adres, port i sieć"));
    // Anything else: the error's own text, in the user's language where it has one.
    EXPECT_EQ(describe(std::make_exception_ptr(KeyWrongPassphrase())),
              QStringLiteral("Wrong passphrase"));
    EXPECT_EQ(describe(std::make_exception_ptr(KeyWrongPassphrase()), polishTexts()),
              QStringLiteral("Nieprawidłowe hasło klucza"));
    EXPECT_EQ(describe(std::make_exception_ptr(KeyFormatError(QStringLiteral("ssh-dss")))),
              QStringLiteral("Unsupported key file: ssh-dss"));
    EXPECT_EQ(describe(std::make_exception_ptr(TrustDeclined())),
              QStringLiteral("Server key not trusted — connection cancelled."));
    EXPECT_EQ(describe(std::make_exception_ptr(
                  HostKeyMismatch(QStringLiteral("SHA256:old"), QStringLiteral("SHA256:new")))),
              QStringLiteral("The server key has changed! Expected SHA256:old, got SHA256:new. Connection "
                             "stopped — this may be a man-in-the-middle attack."));
    EXPECT_TRUE(describe(std::make_exception_ptr(SshAuthRefused()))
                    .startsWith(QStringLiteral("The server rejected the login for this user.")));
    EXPECT_EQ(describe(std::make_exception_ptr(SshHandshakeError(QStringLiteral("Handshake timed out")))),
              QStringLiteral("The server did not finish the SSH handshake in time. Check the address and port."));
    EXPECT_EQ(describe(std::make_exception_ptr(SshSocketError(QStringLiteral("Connection refused")))),
              QStringLiteral("Can't reach the server — check the address, port and network"));
    // The message matters for this type: this one gets its own sentence, while "connect failed"
    // below is shown as it stands. Rewording the message where it is thrown would lose the
    // sentence.
    EXPECT_EQ(describe(std::make_exception_ptr(SshStateError(QStringLiteral("No server addresses")))),
              QStringLiteral("The server has no address — add one in the server's settings"));
    EXPECT_EQ(describe(std::make_exception_ptr(SshStateError(QStringLiteral("connect failed")))),
              QStringLiteral("connect failed"));
    EXPECT_EQ(describe(std::make_exception_ptr(SshAuthAborted()), polishTexts()),
              QStringLiteral("Przekroczono czas uwierzytelniania"));
    EXPECT_EQ(describe(std::make_exception_ptr(SshSocketError(QStringLiteral("x"))), polishTexts()),
              QStringLiteral("Nie można połączyć się z serwerem — sprawdź adres, port i sieć"));
    // The same words in an SshSocketError gave the "Can't reach the server" sentence, so there the
    // type decides. A plain runtime_error shows its own text.
    EXPECT_EQ(describe(std::make_exception_ptr(std::runtime_error("Connection refused"))),
              QStringLiteral("Connection refused"));
    // An int has no what() to show, so a fixed text stands in.
    EXPECT_EQ(describe(std::make_exception_ptr(42)), QStringLiteral("Unknown error"));
}
