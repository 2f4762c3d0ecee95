/*
 * Short configurations are parsed and passed to buildHosts, and the resulting hosts are compared
 * as lines of the form "name → jump name", which show order, names and jump links at once. The
 * tests cover how jump texts turn into hosts, when a saved host is used instead of a new one, and
 * how loops and overlong chains end. Two further tests check which key files an import needs and
 * how the local user and home folder are read from the environment.
 */
#include <gtest/gtest.h>

#include <QSet>

#include "core/import/import_servers.h"
#include "core/import/ssh_config.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

const QString kLocalUser = QStringLiteral("me");

// The home folder is fixed, so "~/.ssh/app" in a test becomes "/home/me/.ssh/app", the path under
// which its key id is looked up.
std::vector<ImportedServer> parse(const char* text) {
    return parseSshConfig(QString::fromUtf8(text), QStringLiteral("/home/me"));
}

// The result follows the order of the aliases, not that of the file, so a test can decide which
// server is built first. An alias that isn't found adds nothing.
std::vector<ImportedServer> only(const std::vector<ImportedServer>& servers, QStringList aliases) {
    std::vector<ImportedServer> chosen;
    for (const QString& alias : aliases)
        for (const ImportedServer& s : servers)
            if (s.alias == alias) chosen.push_back(s);
    return chosen;
}

HostPtr named(const std::vector<HostPtr>& hosts, const QString& name) {
    for (const HostPtr& host : hosts)
        if (host->name == name) return host;
    return nullptr;
}

// "name → jump name" for every host, in order.
QStringList shape(const std::vector<HostPtr>& hosts, const std::vector<HostPtr>& existing = {}) {
    QStringList lines;
    for (const HostPtr& host : hosts) {
        QString line = host->name;
        if (host->jumpHostId) {
            // The "?" stays when the jump's id is in neither list, so a link to a host that was
            // never returned shows up in the comparison.
            QString jump = QStringLiteral("?");
            // Jumps to saved hosts need the second list, because buildHosts does not return those
            // hosts.
            for (const auto* list : {&hosts, &existing})
                for (const HostPtr& other : *list)
                    if (other->id == *host->jumpHostId) jump = other->name;
            line += QStringLiteral(" → ") + jump;
        }
        lines << line;
    }
    return lines;
}

// No host reaches itself through its jump hosts.
void expectNoCycles(const std::vector<HostPtr>& hosts) {
    for (const HostPtr& start : hosts) {
        // The set is new for each start, since two chains may well share a jump host without
        // forming a loop.
        QSet<QString> seen;
        HostPtr at = start;
        while (at && at->jumpHostId) {
            ASSERT_FALSE(seen.contains(at->id)) << "cycle through " << start->name.toStdString();
            seen.insert(at->id);
            // This stays null when the jump host is not in the list, for instance when it is a
            // saved one, and the walk ends there.
            HostPtr next;
            for (const HostPtr& h : hosts)
                if (h->id == *at->jumpHostId) next = h;
            at = next;
        }
    }
}

HostPtr savedHost(const QString& address, const QString& name, const QString& user, int port = 22) {
    auto host = std::make_shared<Host>(QStringList{address}, name, user);
    host->port = port;
    return host;
}

}  // namespace

TEST(BuildHosts, BareJumpAddressesBecomeAChain) {
    const auto parsed = parse("Host a\n  ProxyJump b,c\n");
    const auto hosts = buildHosts(parsed, kLocalUser, {}, {}, parsed);
    // The list is read from the near end: b is reached directly, c through b, and a through c. So
    // a links to the last hop and not to the first.
    EXPECT_EQ(shape(hosts), (QStringList{"a → c", "b", "c → b"}));
    for (const HostPtr& host : hosts) {
        // No user or key is given for these servers, so the local user and password login apply,
        // for the jump hosts as well.
        EXPECT_EQ(host->user, kLocalUser);
        EXPECT_EQ(host->auth, AuthMethod::password);
    }
}

TEST(BuildHosts, JumpsThroughAliasesSavedHostsAndAddresses) {
    const auto parsed = parse(
        "Host app\n  HostName 10.0.0.2\n  ProxyJump gw\n  IdentityFile ~/.ssh/app\n"
        "  LocalForward 8080 localhost:80\n"
        "Host gw\n  HostName gw.example\n  User ops\n  Port 2222\n"
        "Host db\n  ProxyJump office,admin@[fe80::1]:2200\n");
    // The jump text "office" is found by the name of this saved host, so no new host is made for
    // it and it appears only as a link.
    const std::vector<HostPtr> existing = {
        savedHost(QStringLiteral("203.0.113.7"), QStringLiteral("office"), kLocalUser)};
    const std::map<QString, QString> keyIds = {
        {QStringLiteral("/home/me/.ssh/app"), QStringLiteral("00112233aabbccdd")}};
    // gw is not chosen here, but it is still made, because app jumps through it.
    const auto hosts =
        buildHosts(parsed, kLocalUser, existing, keyIds, only(parsed, {"app", "db"}));
    EXPECT_EQ(shape(hosts, existing), (QStringList{"app → gw", "gw", "db → admin@[fe80::1]:2200",
                                                   "admin@[fe80::1]:2200 → office"}));
    const HostPtr app = named(hosts, QStringLiteral("app"));
    EXPECT_EQ(app->auth, AuthMethod::key);
    EXPECT_EQ(app->keyId, QStringLiteral("00112233aabbccdd"));
    ASSERT_EQ(app->forwards.size(), 1u);
    const HostPtr gw = named(hosts, QStringLiteral("gw"));
    EXPECT_EQ(gw->addresses, QStringList{QStringLiteral("gw.example")});
    EXPECT_EQ(gw->user, QStringLiteral("ops"));
    EXPECT_EQ(gw->port, 2222);
    // A jump host without an alias is named by its text in the file. The user, the port and the
    // brackets are taken apart only for the fields.
    const HostPtr v6 = named(hosts, QStringLiteral("admin@[fe80::1]:2200"));
    EXPECT_EQ(v6->addresses, QStringList{QStringLiteral("fe80::1")});
    EXPECT_EQ(v6->user, QStringLiteral("admin"));
    EXPECT_EQ(v6->port, 2200);
}

TEST(BuildHosts, SavedServersAreNotMadeAgain) {
    const auto parsed = parse(
        "Host web\n  HostName WEB.example\n"
        "Host other-port\n  HostName web.example\n  Port 2200\n"
        "Host other-user\n  HostName web.example\n  User root\n"
        "Host via\n  HostName web.example\n  ProxyJump gw\n");
    auto saved = savedHost(QStringLiteral("web.example"), QStringLiteral("Web"), kLocalUser);
    const std::vector<HostPtr> existing = {saved};
    // The addresses differ only in case. The next two servers share the address but differ in port
    // and in user, and each of these is enough to make them new.
    EXPECT_TRUE(isDuplicate(parsed[0], existing, kLocalUser));
    EXPECT_FALSE(isDuplicate(parsed[1], existing, kLocalUser));
    EXPECT_FALSE(isDuplicate(parsed[2], existing, kLocalUser));
    EXPECT_TRUE(isDuplicate(parsed[0], existing, QStringLiteral("me")));
    // The server names no user, so the local user takes part in the comparison: as "someone" it no
    // longer fits the saved host's "me".
    EXPECT_FALSE(isDuplicate(parsed[0], existing, QStringLiteral("someone")));

    const auto hosts = buildHosts(parsed, kLocalUser, existing, {}, parsed);
    // web is the saved one; "via" has a jump and the saved host has none: a new host.
    EXPECT_EQ(shape(hosts), (QStringList{"other-port", "other-user", "via → gw", "gw"}));
    EXPECT_EQ(saved->name, QStringLiteral("Web"));

    // A saved host with another key is not the same for the import.
    const std::map<QString, QString> keyIds = {
        {QStringLiteral("/k"), QStringLiteral("aaaaaaaaaaaaaaaa")}};
    const auto keyed =
        parseSshConfig(QStringLiteral("Host web\n  HostName web.example\n  IdentityFile /k\n"),
                       QStringLiteral("/home/me"));
    // The saved host has no key while this server's file leads to one, so a new host is made
    // although address, port and user agree.
    EXPECT_EQ(buildHosts(keyed, kLocalUser, existing, keyIds, keyed).size(), 1u);
}

TEST(BuildHosts, AJumpHostMadeFromAnAddressTakesTheAliasWhenChosenLater) {
    const auto parsed = parse("Host a\n  ProxyJump 10.0.0.9\nHost gw\n  HostName 10.0.0.9\n");
    // The jump makes a host for the address first. When gw is then built at the same address, that
    // host is used again and takes the alias, so there are two hosts and not three.
    const auto hosts = buildHosts(parsed, kLocalUser, {}, {}, parsed);
    EXPECT_EQ(shape(hosts), (QStringList{"a → gw", "gw"}));
}

TEST(BuildHosts, AJumpCycleIsCutAtItsClosingJump) {
    const auto parsed = parse("Host a\n  ProxyJump b\nHost b\n  ProxyJump a\n");
    const auto hosts = buildHosts(parsed, kLocalUser, {}, {}, parsed);
    expectNoCycles(hosts);
    // Both hosts are made, but one link has to go: b keeps its jump to a, and a gives up its jump
    // to b.
    EXPECT_EQ(shape(hosts), (QStringList{"a", "b → a"}));

    const auto self = parse("Host s\n  ProxyJump s\n");
    EXPECT_EQ(shape(buildHosts(self, kLocalUser, {}, {}, self)), QStringList{"s"});

    // A chain that passes one address twice gets a copy instead of a loop.
    const auto twice = parse("Host t\n  ProxyJump x,y,x\n");
    // A host can have just one jump host. The first x has none and the second must go through y,
    // so the second becomes a copy named "x (y)".
    const auto chain = buildHosts(twice, kLocalUser, {}, {}, twice);
    expectNoCycles(chain);
    EXPECT_EQ(shape(chain), (QStringList{"t → x (y)", "x", "y → x", "x (y) → y"}));

    const auto three =
        parse("Host p\n  ProxyJump q\nHost q\n  ProxyJump r\nHost r\n  ProxyJump p\n");
    // The loop is entered once at p alone, which brings in q and r as jump hosts, and once with
    // all three chosen in reverse order. Both ways must give three hosts.
    for (const auto& order : {QStringList{"p"}, QStringList{"r", "q", "p"}}) {
        const auto built = buildHosts(three, kLocalUser, {}, {}, only(three, order));
        expectNoCycles(built);
        EXPECT_EQ(built.size(), 3u);
    }
}

TEST(BuildHosts, JumpTextsThatNameNoServerAreLeftOutOfTheChain) {
    // Only b is usable: "ops@" has no host, the ports 0 and 70000 are outside 1 to 65535, and the
    // last entry is a lone no-break space.
    const auto parsed = parse("Host a\n  ProxyJump ops@,b,c:0,d:70000,\xC2\xA0\n");
    const auto hosts = buildHosts(parsed, kLocalUser, {}, {}, parsed);
    EXPECT_EQ(shape(hosts), (QStringList{"a → b", "b"}));
    // With no usable jump left, the server itself is still made, just without a jump host.
    const auto none = parse("Host a\n  ProxyJump ops@\n");
    EXPECT_EQ(shape(buildHosts(none, kLocalUser, {}, {}, none)), QStringList{"a"});
}

TEST(BuildHosts, JumpChainsAreFollowedFourLevelsDeep) {
    const auto parsed = parse(
        "Host h0\n  ProxyJump h1\nHost h1\n  ProxyJump h2\nHost h2\n  ProxyJump h3\n"
        "Host h3\n  ProxyJump h4\nHost h4\n  ProxyJump h5\nHost h5\n  ProxyJump h6\nHost h6\n");
    // Only h0 is chosen, so the others appear solely as its jump hosts, and h5 and h6 are not made
    // at all.
    const auto hosts = buildHosts(parsed, kLocalUser, {}, {}, only(parsed, {"h0"}));
    // h4 is the fourth jump host: its own jump is not followed.
    EXPECT_EQ(shape(hosts), (QStringList{"h0 → h1", "h1 → h2", "h2 → h3", "h3 → h4", "h4"}));
}

TEST(BuildHosts, KeyFilesOfTheChosenServersAndTheirJumps) {
    const auto parsed = parse(
        "Host a\n  IdentityFile /k/a\n  ProxyJump gw, b\n"
        "Host b\n  IdentityFile /k/shared\n"
        "Host gw\n  IdentityFile /k/shared\n"
        "Host c\n  IdentityFile /k/c\n"
        "Host d\n");
    // gw and b name the same key file, which is listed once. The server's own file comes before
    // those of its jump hosts.
    EXPECT_EQ(keyFilesToImport(parsed, only(parsed, {"a"})), (QStringList{"/k/a", "/k/shared"}));
    EXPECT_EQ(keyFilesToImport(parsed, only(parsed, {"d", "c"})), QStringList{"/k/c"});
    EXPECT_TRUE(keyFilesToImport(parsed, {}).isEmpty());
}

TEST(ImportEnvironment, LocalUserAndHome) {
    // The environment belongs to the whole process, so USER and HOME are kept here and set again
    // at the end for the tests that follow.
    const QByteArray user = qgetenv("USER");
    const QByteArray home = qgetenv("HOME");
    qputenv("USER", "alice");
    qputenv("HOME", "/home/alice");
    EXPECT_EQ(importLocalUser(), QStringLiteral("alice"));
    EXPECT_EQ(importHomeFolder(), QStringLiteral("/home/alice"));
    // With USER and HOME gone, the Windows names USERNAME and USERPROFILE are asked next.
    qunsetenv("USER");
    qputenv("USERNAME", "bob");
    qunsetenv("HOME");
    qputenv("USERPROFILE", "C:\\Users\\bob");
    EXPECT_EQ(importLocalUser(), QStringLiteral("bob"));
    EXPECT_EQ(importHomeFolder(), QStringLiteral("C:\\Users\\bob"));
    // When neither name is set, the user falls back to "root", while the home folder stays empty.
    qunsetenv("USERNAME");
    qunsetenv("USERPROFILE");
    EXPECT_EQ(importLocalUser(), QStringLiteral("root"));
    EXPECT_EQ(importHomeFolder(), QString());
    qputenv("USER", user);
    qputenv("HOME", home);
}
