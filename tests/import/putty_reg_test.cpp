/*
 * Checks the import of PuTTY sessions from exported registry files. Bytes pass through
 * decodeRegFile to become text, parsePuttyReg turns the text into ImportedServer values, and
 * buildHosts makes hosts out of those. Fixture files cover whole exports, while texts put together
 * by reg() cover single rules about names, ports, proxies and white space. A number that cannot be
 * read raises PuttyValueError, but a session that names no SSH server is left out without an
 * error.
 */
#include <gtest/gtest.h>

#include "core/import/import_servers.h"
#include "core/import/putty_reg.h"
#include "import/fixtures.h"
#include "l10n/app_localizations.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

std::vector<ImportedServer> fromFixture(const char* name) {
    return parsePuttyReg(decodeRegFile(importBytes(QString::fromLatin1(name))));
}

// The autoStart check sits in the conversion, so a test that compares texts also proves that
// imported forwards start by themselves.
QStringList forwardTexts(const std::vector<PortForward>& forwards) {
    QStringList texts;
    for (const PortForward& f : forwards) {
        EXPECT_TRUE(f.autoStart);
        texts << f.toString();
    }
    return texts;
}

// Puts the header line of a regedit export and a blank line before the body. The body brings its
// own \r\n line ends.
QString reg(const QString& body) {
    return QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n") + body;
}

}  // namespace

TEST(PuttyReg, TheThreeEncodingsOfRegeditGiveTheSameServers) {
    const auto utf16 = fromFixture("putty-utf16.reg");
    // Whole lists are compared, so a field that one encoding garbles fails here even if no line
    // below looks at it.
    EXPECT_EQ(fromFixture("putty-utf8-bom.reg"), utf16);
    EXPECT_EQ(fromFixture("putty-utf8.reg"), utf16);
    // ASSERT, because utf16[0] is read next and must exist.
    ASSERT_EQ(utf16.size(), 1u);  // "Default Settings" and the telnet session are left out

    const ImportedServer& s = utf16[0];
    EXPECT_EQ(s.alias, QStringLiteral("My Server"));
    EXPECT_EQ(s.hostName, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(s.user, QStringLiteral("root"));  // from "root@10.0.0.5", not UserName
    EXPECT_EQ(s.port, 8080);
    EXPECT_EQ(s.identityFile, QStringLiteral("C:\\Users\\me\\work \"q\".ppk"));
    EXPECT_EQ(s.jump, QStringLiteral("ops@gw:2222"));
    EXPECT_EQ(forwardTexts(s.forwards),
              (QStringList{"-L 0.0.0.0:8080:localhost:80", "-D 0.0.0.0:1080",
                           "-L 127.0.0.1:8081:web:80", "-R localhost:2222:localhost:22"}));
}

TEST(PuttyReg, AValueOfTheWrongKindFailsTheImport) {
    // Caught by hand because the session and value names are examined. If nothing is thrown,
    // FAIL() reports it and leaves the test.
    try {
        fromFixture("putty-badkind.reg");
        FAIL() << "no error";
    } catch (const PuttyValueError& e) {
        EXPECT_EQ(e.session(), QStringLiteral("Bad Port"));
        EXPECT_EQ(e.value(), QStringLiteral("PortNumber"));
        EXPECT_EQ(e.text(englishTexts()),
                  QStringLiteral("PuTTY session “Bad Port”: the value PortNumber cannot be read"));
        // The same exception gives its text in either language, so the sentence is made from the
        // texts passed in and not fixed when it is thrown.
        EXPECT_EQ(e.text(polishTexts()),
                  QStringLiteral("Sesja PuTTY „Bad Port”: nie można odczytać wartości PortNumber"));
    }
}

TEST(PuttyReg, SessionRules) {
    // Five session names appear besides the foreign "Other" key. "serial" goes because of its
    // protocol and "no-host" for lack of a HostName, which leaves three. The key path in lower
    // case still counts as a PuTTY session. The binary values of "@at", one of them continued on a
    // second line, must not disturb the parser.
    const QString text = reg(QStringLiteral(
        "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\plain]\r\n"
        "\"HostName\"=\" 10.0.0.1 \"\r\n"
        "\"UserName\"=\"  \"\r\n"
        "\"PublicKeyFile\"=\"\"\r\n"
        "\"PortNumber\"=dword:00000016\r\n"
        "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\serial]\r\n"
        "\"HostName\"=\"COM1\"\r\n"
        "\"Protocol\"=\"serial\"\r\n"
        "[hkey_current_user\\software\\simontatham\\putty\\sessions\\a%41%2c%zz%4]\r\n"
        "\"HostName\"=\"host\"\r\n"
        "\"UserName\"=\"u\"\r\n"
        "\"ProxyMethod\"=dword:00000006\r\n"
        "\"ProxyHost\"=\"gw\"\r\n"
        "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
        "\"HostName\"=\"ignored\"\r\n"
        "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\no-host]\r\n"
        "\"UserName\"=\"nobody\"\r\n"
        "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\plain]\r\n"
        "\"HostName\"=\"again\"\r\n"
        "\"ProxyMethod\"=dword:00000003\r\n"
        "\"ProxyHost\"=\"socks\"\r\n"
        "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\@at]\r\n"
        "\"HostName\"=\"@host\"\r\n"
        "\"Colour0\"=hex:00,ff\r\n"
        "\"Junk\"=hex(7):00,\\\r\n"
        "  00\r\n"));
    const auto servers = parsePuttyReg(text);
    ASSERT_EQ(servers.size(), 3u);
    // A session that appears again starts over, at its first place.
    EXPECT_EQ(servers[0].alias, QStringLiteral("plain"));
    // Nothing of the first "plain" survives: had the two sections been merged, a value missing
    // from the second could still come from the first.
    EXPECT_EQ(servers[0].hostName, QStringLiteral("again"));
    EXPECT_EQ(servers[0].port, 22);
    EXPECT_EQ(servers[0].user, std::nullopt);
    EXPECT_EQ(servers[0].identityFile, std::nullopt);
    EXPECT_EQ(servers[0].jump, std::nullopt);  // only SSH proxies become jumps
    // In "a%41%2c%zz%4" the escape %41 gives "A" and %2c gives a comma. "%zz" has no hex digits
    // and "%4" has one too few, so both stay as written.
    EXPECT_EQ(servers[1].alias, QStringLiteral("aA,%zz%4"));
    // Without a ProxyPort the jump text is the bare host, with no port added.
    EXPECT_EQ(servers[1].jump, QStringLiteral("gw"));
    EXPECT_EQ(servers[1].user, QStringLiteral("u"));
    // "@" as the first character does not split off a user.
    EXPECT_EQ(servers[2].hostName, QStringLiteral("@host"));
    EXPECT_EQ(servers[2].user, std::nullopt);

    // "dword:" without digits is 0, which no port can be.
    const QString zeroPort =
        reg(QStringLiteral("[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\z]\r\n"
                           "\"HostName\"=\"h\"\r\n\"PortNumber\"=dword:\r\n"));
    EXPECT_THROW(parsePuttyReg(zeroPort), PuttyValueError);
    const QString textProxyPort = reg(
        QStringLiteral("[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\p]\r\n"
                       "\"HostName\"=\"h\"\r\n\"ProxyMethod\"=dword:6\r\n\"ProxyHost\"=\"gw\"\r\n"
                       "\"ProxyPort\"=\"2222\"\r\n"));
    // A string where a number belongs is an error even if its characters are digits: "2222" is not
    // converted.
    EXPECT_THROW(parsePuttyReg(textProxyPort), PuttyValueError);
}

TEST(PuttyReg, TextsLoseUnicodeWhiteSpaceAtTheirEnds) {
    const QString text =
        reg(QStringLiteral("[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\nbsp]\r\n"
                           "\"HostName\"=\"\uFEFFhost\u00A0\"\r\n"
                           "\"UserName\"=\"\u3000\"\r\n"));
    const auto servers = parsePuttyReg(text);
    // The value of UserName is a single ideographic space. Trimming leaves nothing, and an empty
    // user is stored as absent.
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].hostName, QStringLiteral("host"));
    EXPECT_EQ(servers[0].user, std::nullopt);
    // What is saved reads back the same.
    const auto hosts = buildHosts(servers, QStringLiteral("me"), {}, {}, servers);
    EXPECT_EQ(Host::fromJson(hosts[0]->toJson()), *hosts[0]);

    // Around the "@" of user@host too; a user with no host after it names no server.
    const auto split = parsePuttyReg(
        reg(QStringLiteral("[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\a]\r\n"
                           "\"HostName\"=\"root @\u00A0h\"\r\n"
                           "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\b]\r\n"
                           "\"HostName\"=\"admin@ \"\r\n")));
    // Session b is gone: "admin@ " splits into a user and an empty host. Session a splits at "@"
    // into "root " and a host behind a no-break space, and both parts are trimmed.
    ASSERT_EQ(split.size(), 1u);
    EXPECT_EQ(split[0].user, QStringLiteral("root"));
    EXPECT_EQ(split[0].hostName, QStringLiteral("h"));
}

TEST(PuttyReg, Forwards) {
    const struct {
        const char* text;
        bool acceptAll;
        QStringList expected;
    } cases[] = {
        {"L8080=localhost:80,D1080",
         false,
         {"-L 127.0.0.1:8080:localhost:80", "-D 127.0.0.1:1080"}},
        {"L8080=localhost:80,D1080", true, {"-L 0.0.0.0:8080:localhost:80", "-D 0.0.0.0:1080"}},
        {"4L127.0.0.1:8080=web:80", true, {"-L 127.0.0.1:8080:web:80"}},
        {"6L[::]:8080=web:80", false, {"-L 0.0.0.0:8080:web:80"}},
        {"R2222=localhost:22", true, {"-R localhost:2222:localhost:22"}},
        {" , X80=a:1, L0=a:1, L80, L80=a:0, 4, 6D, D1080 ", false, {"-D 127.0.0.1:1080"}},
        {"L8080=[2001:db8::1]:443", false, {"-L 127.0.0.1:8080:2001:db8::1:443"}},
        {"", true, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(forwardTexts(parsePuttyForwards(QString::fromUtf8(c.text), c.acceptAll)),
                  c.expected)
            << c.text;
}

TEST(PuttyReg, Decoding) {
    // UTF-16LE with its mark and an odd byte at the end.
    const QByteArray utf16(
        "\xff\xfe"
        "A\0\x42\0\xac\x20"
        "x",
        9);
    EXPECT_EQ(decodeRegFile(utf16), QStringLiteral("AB€"));
    // Surrogates: a pair stays, lone ones are replaced.
    const QByteArray surrogates("\xff\xfe\x3d\xd8\x00\xde\x00\xdex\x00\x3d\xd8", 12);
    EXPECT_EQ(decodeRegFile(surrogates), QStringLiteral("😀\uFFFDx\uFFFD"));
    EXPECT_EQ(decodeRegFile(QByteArray("\xef\xbb\xbfok")), QStringLiteral("ok"));
    EXPECT_EQ(decodeRegFile(QByteArray("a\xffz")), QStringLiteral("a\uFFFDz"));
    // One byte of the UTF-16 mark is no mark: the input is read as UTF-8, where ff is invalid.
    EXPECT_EQ(decodeRegFile(QByteArray("\xff")), QStringLiteral("\uFFFD"));
    // Bytes that are no registry export give an empty list and no exception.
    EXPECT_TRUE(parsePuttyReg(decodeRegFile(QByteArray("\x00\x01\x02", 3))).empty());
}

TEST(PuttyReg, JumpHostsBecomeHostsOfTheirOwn) {
    const auto servers = fromFixture("putty-utf16.reg");
    const auto hosts = buildHosts(servers, QStringLiteral("me"), {}, {}, servers);
    // One server went in and two hosts come out: the jump "ops@gw:2222" is split into user,
    // address and port for the second, which keeps the whole text as its name.
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0]->name, QStringLiteral("My Server"));
    // The session names an identity file, yet with the empty arguments passed above the host uses
    // a password.
    EXPECT_EQ(hosts[0]->auth, AuthMethod::password);
    EXPECT_EQ(hosts[1]->name, QStringLiteral("ops@gw:2222"));
    EXPECT_EQ(hosts[1]->addresses, QStringList{QStringLiteral("gw")});
    EXPECT_EQ(hosts[1]->user, QStringLiteral("ops"));
    EXPECT_EQ(hosts[1]->port, 2222);
    EXPECT_EQ(hosts[0]->jumpHostId, hosts[1]->id);
    EXPECT_EQ(hosts[0]->forwards, servers[0].forwards);
}
