/*
 * Checks the reader of OpenSSH client configurations in two ways. The fixture tests write a
 * configuration to disk, parse it and compare each server found with what the installed ssh prints
 * for the same alias under -G, so ssh itself is the reference. The plain tests use fixed
 * expectations for input that is better not given to ssh: broken lines, odd white space, include
 * limits and the glob matcher. In these an IncludeReader can stand in for the file system, and a
 * fixed home folder keeps expected paths the same on every machine.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <map>

#include "core/import/import_servers.h"
#include "core/import/ssh_config.h"
#include "support/run_process.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

const QString kHome = QStringLiteral("/home/u");

// An empty reader is passed on when the caller gives none. The tests that do so have no Include
// lines in their text.
std::vector<ImportedServer> parse(const QString& text, IncludeReader reader = {}) {
    return parseSshConfig(text, kHome, std::move(reader));
}

QStringList aliases(const std::vector<ImportedServer>& servers) {
    QStringList names;
    for (const ImportedServer& server : servers) names << server.alias;
    return names;
}

// Gives a reference into the caller's vector, so the vector must outlive it. A missing alias is
// reported as a failure that does not stop the test.
const ImportedServer& server(const std::vector<ImportedServer>& servers, const QString& alias) {
    for (const ImportedServer& s : servers)
        if (s.alias == alias) return s;
    // Static, so that the reference returned for a missing alias stays valid after the call.
    static const ImportedServer none;
    ADD_FAILURE() << "no server " << alias.toStdString();
    return none;
}

// A forward as a comparable text: kind, all interfaces, listen port, target.
QString forwardKey(const PortForward& f) {
    // The listen address itself is not part of the key, just whether it covers all interfaces,
    // because PortForward keeps no more than that. Both sides of the comparison must be built here
    // to be comparable.
    return QStringLiteral("%1 %2 %3 %4:%5")
        .arg(enumName(f.kind))
        .arg(f.all ? QStringLiteral("all") : QStringLiteral("loopback"))
        .arg(f.l)
        .arg(f.h)
        .arg(f.r);
}

// What `ssh -G` makes of an alias, reduced to what the import reads, in the import's terms.
struct SshView {
    QString hostName;
    int port = 22;
    QString user;
    // Stays empty when ssh shows nothing but its default key files, to match a server without an
    // IdentityFile.
    std::optional<QString> identityFile;
    std::optional<QString> jump;
    QStringList forwards;
};

// Both paths return a pair, so callers read the result without a test. Text that is no number
// gives port 0, as toInt does.
std::optional<std::pair<QString, int>> bracketed(QString text) {
    // "[host]:port" or "port".
    const qsizetype colon = text.lastIndexOf(u':');
    // A listen part without an address, such as "8080", gives an empty host.
    if (colon < 0) return std::pair(QString(), text.toInt());
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    return std::pair(host, text.mid(colon + 1).toInt());
}

// Runs ssh -G, which evaluates the configuration for the alias and prints the result without
// connecting. Options are collected line by line first, and the jump and the identity file are
// settled after the loop, when the whole output has been seen.
SshView sshG(const QString& configPath, const QString& alias, const QString& home) {
    const ProcessResult result = runProcess(
        QStringLiteral("ssh"), {QStringLiteral("-G"), QStringLiteral("-F"), configPath, alias});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    SshView view;
    std::optional<QString> proxyCommand;
    for (const QString& line : result.out.split(u'\n', Qt::SkipEmptyParts)) {
        const QString key = line.section(u' ', 0, 0);
        // Takes everything after the first blank, so that a value with blanks of its own, such as
        // the host name "db server", stays whole.
        const QString value = line.section(u' ', 1);
        if (key == QStringLiteral("hostname")) view.hostName = value;
        if (key == QStringLiteral("port")) view.port = value.toInt();
        if (key == QStringLiteral("user")) view.user = value;
        // "none" means no identity file, which the view expresses by leaving the field empty.
        if (key == QStringLiteral("identityfile") && value == QStringLiteral("none")) continue;
        // ssh prints a line for each identity file, while the import keeps one: the first counts.
        if (key == QStringLiteral("identityfile") && !view.identityFile) {
            // ssh prints it unexpanded and lists its defaults when none is given.
            QString path = value;
            // mid(1) drops the "~" and keeps the slash, so "~/.ssh/id_work" becomes the home
            // folder followed by "/.ssh/id_work".
            if (path.startsWith(QStringLiteral("~/"))) path = home + path.mid(1);
            view.identityFile = path;
        }
        if (key == QStringLiteral("proxyjump")) view.jump = value;
        // Runs of blanks shrink to one, so that "ssh   -W   %h:%p    gw" has the form the
        // expression below looks for.
        if (key == QStringLiteral("proxycommand")) proxyCommand = value.simplified();
        // Matches localforward, remoteforward and dynamicforward. Options that merely begin with
        // the word, such as forwardagent, do not end in it.
        if (key.endsWith(QStringLiteral("forward"))) {
            const QStringList parts = value.split(u' ');
            const auto listen = bracketed(parts[0]);
            const QString bind = listen->first;
            // Wildcard addresses of either IP version count as all interfaces, and so do empty
            // brackets. An empty address without brackets is a bare port, which listens on
            // loopback.
            const bool all = bind == QStringLiteral("*") || bind == QStringLiteral("0.0.0.0") ||
                             bind == QStringLiteral("::") ||
                             (parts[0].startsWith(u'[') && bind.isEmpty());
            PortForward f;
            f.kind = key == QStringLiteral("localforward")    ? ForwardKind::local
                     : key == QStringLiteral("remoteforward") ? ForwardKind::remote
                                                              : ForwardKind::dynamic;
            f.l = listen->second;
            f.all = all;
            // A dynamic forward has a listen part and no target, so the target fields keep their
            // defaults.
            if (parts.size() > 1) {
                const auto target = bracketed(parts[1]);
                f.h = target->first;
                f.r = target->second;
            }
            view.forwards << forwardKey(f);
        }
    }
    // A ProxyCommand that does nothing but ssh -W through another host is a jump in other words.
    // The expression allows -q and then exactly one word up to the end: "ssh -W %h:%p -p 22 gw"
    // does not match, and the view has no jump.
    if (!view.jump && proxyCommand) {
        static const QRegularExpression kJump(
            QStringLiteral(R"(^ssh\s+(?:-q\s+)?-W\s*%h:%p\s+(\S+)$)"));
        if (auto m = kJump.match(*proxyCommand); m.hasMatch()) view.jump = m.captured(1);
    }
    // A configuration that names this very path cannot be told from the default list, so texts
    // given to check() must use other key names.
    if (view.identityFile && view.identityFile->endsWith(QStringLiteral("/.ssh/id_rsa")))
        view.identityFile.reset();  // the defaults
    return view;
}

// Every alias of the configuration reads as ssh reads it.
void expectAgreesWithSsh(const QString& configPath, const QString& home,
                         const std::vector<ImportedServer>& servers) {
    const QString localUser = qEnvironmentVariable("USER", QStringLiteral("root"));
    // Walks the servers that the parser found. An alias the parser missed goes unnoticed here,
    // which is why some tests also compare the list of aliases.
    for (const ImportedServer& s : servers) {
        SCOPED_TRACE(s.alias.toStdString());
        const SshView view = sshG(configPath, s.alias, home);
        // ssh prints the host name in lower case, while the import keeps it as written: "Upper"
        // against "upper".
        EXPECT_EQ(s.hostName.toLower(), view.hostName);
        EXPECT_EQ(s.port, view.port);
        if (s.user) {
            EXPECT_EQ(*s.user, view.user);
        } else {
            // Absent means the local user; ssh shows "%u" unexpanded.
            EXPECT_TRUE(view.user == localUser || view.user == QStringLiteral("%u") ||
                        view.user == QStringLiteral("root"))
                << view.user.toStdString();
        }
        EXPECT_EQ(s.identityFile, view.identityFile);
        EXPECT_EQ(s.jump, view.jump);
        QStringList ours;
        for (const PortForward& f : s.forwards) ours << forwardKey(f);
        // Sorted on both sides, because ssh prints forwards grouped by kind and not in the order
        // of the file.
        ours.sort();
        QStringList theirs = view.forwards;
        theirs.sort();
        EXPECT_EQ(ours, theirs);
    }
}

class SshConfigVsSsh : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so a machine without ssh reports
        // these tests as skipped and not as failed.
        if (runProcess(QStringLiteral("ssh"), {QStringLiteral("-V")}).exitCode != 0)
            GTEST_SKIP() << "no ssh";
    }
    // Writes the file (and includes) and checks every alias against ssh -G. The home
    // folder is the real one, as ssh uses it for "~".
    std::vector<ImportedServer> check(const QString& text) {
        const QString path = dir.file(QStringLiteral("config"));
        writeFile(path, text.toStdString());
        const QString home = QDir::homePath();
        // No reader is passed, so Include lines are read from disk, just as ssh reads them.
        auto servers = parseSshConfig(text, home);
        expectAgreesWithSsh(path, home, servers);
        return servers;
    }
    // Tests may put include files in here before they call check(). The folder is new for each
    // test, as googletest makes a fresh fixture object every time.
    TempDir dir;
};

}  // namespace

TEST_F(SshConfigVsSsh, PatternsAndFirstValueWins) {
    // "web" gets port 2222 from its own block, and the later 2200 changes nothing. "bad.example"
    // is excluded from the first block by its negation, so its user is "late" and not "star". Port
    // 2022 from the block for "*" stands before 3333 and 4444 and therefore wins for "Upper". The
    // Match block fits no alias, so its values must not show up anywhere.
    const auto servers = check(QStringLiteral(R"(
# leading options apply to every host
ServerAliveInterval 30
Host *.example !bad.example
  User star
Host web
  HostName %h.example
  Port=2222
Host web db bad.example
  User = late
  Port 2200
Host db
  HostName "db server"
Host *
  Port 2022
Host Upper up?
  Port 3333
Host up*
  Port 4444
  User upper
Host =spaced x
  Port =5555
Match host never-ever
  Port 6666
  User matched
Host !web neg
  Port 7777
)"));
    // Names appear once, in the order of their first mention, even if several blocks list them.
    // Patterns with wildcards and negated names make no servers: "up?" and "!web" are missing. The
    // "=" in "Host =spaced" is a separator and not part of the name.
    EXPECT_EQ(aliases(servers),
              (QStringList{"web", "db", "bad.example", "Upper", "spaced", "x", "neg"}));
    EXPECT_EQ(server(servers, QStringLiteral("web")).hostName, QStringLiteral("web.example"));
    EXPECT_EQ(server(servers, QStringLiteral("web")).port, 2222);
    EXPECT_EQ(server(servers, QStringLiteral("db")).user, QStringLiteral("late"));
    EXPECT_EQ(server(servers, QStringLiteral("db")).hostName, QStringLiteral("db server"));
    // Matching cares about case, as ssh does: "up*" does not cover "Upper".
    EXPECT_EQ(server(servers, QStringLiteral("Upper")).port, 2022);
    EXPECT_EQ(server(servers, QStringLiteral("Upper")).user, std::nullopt);
}

TEST_F(SshConfigVsSsh, ProxyJumpAndProxyCommandShareOneSlot) {
    // The first of the two options to take the slot decides, even if it yields no jump: after "nc
    // %h %p" a ProxyJump comes too late. "ProxyJump none" shuts out later ProxyJump lines but
    // still lets a ProxyCommand in, whereas "ProxyCommand none" shuts out both. The last block
    // offers a jump to every host, and none may take it, because each has settled the matter by
    // then.
    const auto servers = check(QStringLiteral(R"(
Host none-then-command
  ProxyJump none
  ProxyCommand ssh -W %h:%p bastion
Host command-then-jump
  ProxyCommand nc %h %p
  ProxyJump x
Host jump-command-then-jump
  ProxyCommand ssh -W %h:%p bastion
  ProxyJump x
Host jump-then-command
  ProxyJump x
  ProxyCommand ssh -W %h:%p bastion
Host command-none-then-jump
  ProxyCommand none
  ProxyJump y
Host none-then-jump
  ProxyJump none
  ProxyJump y
Host quiet
  ProxyCommand ssh -q -W %h:%p gw
Host spaced
  ProxyCommand ssh   -W   %h:%p    gw
Host extra-options
  ProxyCommand ssh -W %h:%p -p 22 gw
Host chain
  ProxyJump admin@[fe80::1]:2200,ops@gw:2222,plain
Host *
  ProxyJump late
)"));
    // nullopt stands for a server without a jump. A chain of jumps stays one text, commas and
    // brackets included.
    const std::map<QString, std::optional<QString>> jumps = {
        {"none-then-command", QStringLiteral("bastion")},
        {"command-then-jump", std::nullopt},
        {"jump-command-then-jump", QStringLiteral("bastion")},
        {"jump-then-command", QStringLiteral("x")},
        {"command-none-then-jump", std::nullopt},
        {"none-then-jump", std::nullopt},
        {"quiet", QStringLiteral("gw")},
        {"spaced", QStringLiteral("gw")},
        {"extra-options", std::nullopt},
        {"chain", QStringLiteral("admin@[fe80::1]:2200,ops@gw:2222,plain")},
    };
    for (const auto& [alias, jump] : jumps)
        EXPECT_EQ(server(servers, alias).jump, jump) << alias.toStdString();
}

TEST_F(SshConfigVsSsh, ForwardsUsersAndIdentities) {
    const auto servers = check(QStringLiteral(R"(
Host fw
  LocalForward 8080 localhost:80
  LocalForward *:8081 localhost:80
  LocalForward 0.0.0.0:8082 [::1]:80
  LocalForward 127.0.0.1:8083 db:5432
  LocalForward 8080 localhost:80
  RemoteForward 9000 localhost:22
  DynamicForward 1080
  DynamicForward *:1081
  IdentityFile ~/.ssh/id_work
  IdentityFile ~/.ssh/second
  User %u
Host fw2
  HostName fw
  IdentityFile none
Host *
  LocalForward 8084 shared:80
  User everyone
)"));
    const ImportedServer& fw = server(servers, QStringLiteral("fw"));
    // Forwards add up over the matching blocks, unlike options where the first value wins. Eight
    // lines stand in the block of fw, the repeated 8080 counts once, which makes seven, and 8084
    // from the shared block is the eighth.
    EXPECT_EQ(fw.forwards.size(), 8u);
    // "%u" still counts as the first User value, so "everyone" from the last block does not apply
    // to fw.
    EXPECT_EQ(fw.user, std::nullopt);  // "%u": the local user
    // Of the two IdentityFile lines the first is kept.
    EXPECT_EQ(fw.identityFile, QDir::homePath() + QStringLiteral("/.ssh/id_work"));
    EXPECT_EQ(server(servers, QStringLiteral("fw2")).user, QStringLiteral("everyone"));
}

TEST_F(SshConfigVsSsh, IncludesWithGlobsAndTheirEnclosingBlock) {
    QDir(dir.path()).mkpath(QStringLiteral("conf.d"));
    // Written before 10-web.conf on purpose of the order check below: files of a glob are read by
    // name, so web must come before db.
    writeFile(dir.file(QStringLiteral("conf.d/20-db.conf")),
              "Host db\n  HostName db.internal\n  Port 2201\n");
    writeFile(dir.file(QStringLiteral("conf.d/10-web.conf")),
              "Host web\n  HostName web.internal\n  User webber\n");
    writeFile(dir.file(QStringLiteral("conf.d/.30-hidden.conf")), "Host hidden\n  Port 9\n");
    writeFile(dir.file(QStringLiteral("conf.d/notes.txt")), "Host notes\n");
    // The leading Port line stands before any Host line of this file, so it belongs to the block
    // that holds the Include. The Host blocks in here are bound to that outer block too.
    writeFile(dir.file(QStringLiteral("inner.conf")),
              "Port 1111\nHost db\n  User from-inner\nHost app\n  User inner-app\n");
    // Both places marked %1 get the temporary folder, which makes the include paths absolute and
    // independent of the home folder.
    const auto servers = check(QStringLiteral(R"(
Include %1/conf.d/*.conf
Host app
  Include %1/inner.conf
  User after-include
  HostName app.internal
Host db
  User dbuser
Host *
  User fallback
)")
                                   .arg(dir.path()));
    // The hidden file and notes.txt do not match "*.conf", so neither "hidden" nor "notes" may
    // turn up.
    EXPECT_EQ(aliases(servers), (QStringList{"web", "db", "app"}));
    const ImportedServer& app = server(servers, QStringLiteral("app"));
    EXPECT_EQ(app.port, 1111);
    // ssh goes back to "Host app" after the Include: its User applies to app only.
    EXPECT_EQ(app.user, QStringLiteral("inner-app"));
    EXPECT_EQ(app.hostName, QStringLiteral("app.internal"));
    // "Host db" inside inner.conf is nested in "Host app" and cannot hold for db, so "from-inner"
    // is not used and "dbuser" is the first value that applies.
    EXPECT_EQ(server(servers, QStringLiteral("db")).user, QStringLiteral("dbuser"));
    EXPECT_EQ(server(servers, QStringLiteral("db")).port, 2201);
}

TEST(SshConfig, OnlyWildcardSectionsGiveNoServers) {
    EXPECT_TRUE(parse(QStringLiteral("Host *\n  User a\nHost web-*\n  Port 2\nHost !x\n")).empty());
    EXPECT_TRUE(parse(QString()).empty());
}

TEST(SshConfig, BlankTextsAreNoNamesAddressesOrUsers) {
    // Blank in the Unicode sense too: no-break spaces, the byte order mark.
    EXPECT_EQ(aliases(parse(QStringLiteral("Host \"\" \uFEFF a\n"))),
              QStringList{QStringLiteral("a")});
    // For b the HostName is blank after trimming and is ignored, so the alias serves as the
    // address, and the user comes down to "%u", the local user. For c the blank mark is cut from
    // the alias before %h is replaced by it. For d even a quoted blank at the end goes.
    const auto spaced = parse(
        QStringLiteral("Host b\n  HostName \"\uFEFF\u00A0\"\n  User \"\u00A0%u\"\n"
                       "Host \uFEFFc\n  HostName %h\u00A0\n"
                       "Host \"d \"\n"));
    ASSERT_EQ(spaced.size(), 3u);
    EXPECT_EQ(spaced[0].hostName, QStringLiteral("b"));
    EXPECT_EQ(spaced[0].user, std::nullopt);
    EXPECT_EQ(spaced[1].hostName, QStringLiteral("c"));
    EXPECT_EQ(spaced[2].hostName, QStringLiteral("d"));
    const auto hosts = buildHosts(spaced, QStringLiteral("me"), {}, {}, spaced);
    ASSERT_EQ(hosts.size(), 3u);
    EXPECT_EQ(hosts[1]->name, QStringLiteral("c"));
    EXPECT_EQ(hosts[2]->name, QStringLiteral("d"));
}

TEST(SshConfig, TheEdgeCasesOfTheFormat) {
    // Read by parse() and not by check(), as ssh refuses a file with lines such as "Port http".
    // The import drops the single bad value and keeps the rest of the host.
    const auto servers =
        parse(QStringLiteral("Host a b !c\n"
                             "  IdentityFile ~/.ssh/id_ed25519\n"
                             "Host db\n"
                             "  HostName %h.lan\n"
                             "  User %u\n"
                             "  IdentityFile %d/keys/db\n"
                             "  Port 99999\n"
                             "Host b\n"
                             "  IdentityFile ~\n"
                             "  User \"\"\n"
                             "Host c\n"
                             "  IdentityFile keys/relative\n"
                             "  Port http\n"
                             "\tKeyWithoutValue\n"
                             "Host \"quoted name\"\n"
                             "  User=\"a b\"\n"
                             "  LocalForward 0 host:80\n"
                             "  RemoteForward 9000\n"
                             "  LocalForward 8080 /tmp/socket:80\n"
                             "  LocalForward 8081 :80\n"
                             "  DynamicForward 65536\n"));
    // c is negated in the first block and so joins the list later, at its own Host line, while b
    // is known from the first block and stands before db.
    EXPECT_EQ(aliases(servers), (QStringList{"a", "b", "db", "c", "quoted name"}));
    EXPECT_EQ(server(servers, QStringLiteral("a")).identityFile,
              QStringLiteral("/home/u/.ssh/id_ed25519"));
    // The first block already gave b an identity file, so the later "~" changes nothing.
    EXPECT_EQ(server(servers, QStringLiteral("b")).identityFile,
              QStringLiteral("/home/u/.ssh/id_ed25519"));
    EXPECT_EQ(server(servers, QStringLiteral("b")).user, std::nullopt);
    const ImportedServer& db = server(servers, QStringLiteral("db"));
    EXPECT_EQ(db.hostName, QStringLiteral("db.lan"));
    EXPECT_EQ(db.user, std::nullopt);
    // "%d" stands for the home folder.
    EXPECT_EQ(db.identityFile, QStringLiteral("/home/u/keys/db"));
    // 99999 is above the highest port, 65535, so the default is used.
    EXPECT_EQ(db.port, 22);
    EXPECT_EQ(db.toString(), QStringLiteral("db.lan"));
    EXPECT_EQ(server(servers, QStringLiteral("c")).identityFile, QStringLiteral("keys/relative"));
    EXPECT_EQ(server(servers, QStringLiteral("c")).port, 22);
    const ImportedServer& quoted = server(servers, QStringLiteral("quoted name"));
    EXPECT_EQ(quoted.user, QStringLiteral("a b"));
    // None of the five lines makes a forward: listen port 0, no target, a path as target, an empty
    // target host, and port 65536.
    EXPECT_TRUE(quoted.forwards.empty());
    // The text leaves out port 22 and, for db above, the absent user. Without a HostName the alias
    // is the address.
    EXPECT_EQ(quoted.toString(), QStringLiteral("a b@quoted name"));
}

TEST(SshConfig, ForwardsOfTheFormat) {
    const auto servers =
        parse(QStringLiteral("Host f\n"
                             "  LocalForward 8080 localhost:80\n"
                             "  LocalForward *:8081 localhost:80\n"
                             "  LocalForward [::]:8082 [2001:db8::1]:443\n"
                             "  LocalForward 192.168.1.5:8083 web:80\n"
                             "  RemoteForward 2222 localhost:22\n"
                             "  DynamicForward 1080\n"
                             "  DynamicForward 0.0.0.0:1081\n"));
    const auto& forwards = server(servers, QStringLiteral("f")).forwards;
    QStringList texts;
    for (const PortForward& f : forwards) {
        EXPECT_TRUE(f.autoStart);
        texts << f.toString();
    }
    EXPECT_EQ(texts, (QStringList{"-L 127.0.0.1:8080:localhost:80", "-L 0.0.0.0:8081:localhost:80",
                                  "-L 0.0.0.0:8082:2001:db8::1:443", "-L 127.0.0.1:8083:web:80",
                                  "-R localhost:2222:localhost:22", "-D 127.0.0.1:1080",
                                  "-D 0.0.0.0:1081"}));
}

TEST(SshConfig, JumpTargetifications) {
    // The last "@" ends the user, so "a@b@gw" has the user "a@b", but one at the very start splits
    // nothing. Several colons without brackets are an IPv6 address and not a port. A port that is
    // no number is dropped for 22, and ":22" has no host before the colon, so the whole text is
    // taken as the address.
    const struct {
        const char* text;
        JumpTarget expected;
    } cases[] = {
        {"admin@[fe80::1]:2200", {QStringLiteral("fe80::1"), 2200, QStringLiteral("admin")}},
        {"fe80::1", {QStringLiteral("fe80::1"), 22, std::nullopt}},
        {"[fe80::1]", {QStringLiteral("fe80::1"), 22, std::nullopt}},
        {" ops@gw:2222 ", {QStringLiteral("gw"), 2222, QStringLiteral("ops")}},
        {"gw:x", {QStringLiteral("gw"), 22, std::nullopt}},
        {"@gw", {QStringLiteral("@gw"), 22, std::nullopt}},
        {"a@b@gw", {QStringLiteral("gw"), 22, QStringLiteral("a@b")}},
        {":22", {QStringLiteral(":22"), 22, std::nullopt}},
        // Quoted ProxyJump words may hold blanks: none stays at the ends of a part.
        {"ops @ gw", {QStringLiteral("gw"), 22, QStringLiteral("ops")}},
        {"[ gw\u00A0]:2200", {QStringLiteral("gw"), 2200, std::nullopt}},
        {"gw :2222", {QStringLiteral("gw"), 2222, std::nullopt}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseJumpTarget(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(SshConfig, HostPatterns) {
    // A negated pattern that matches decides the result wherever it stands in the list. Negations
    // alone match nothing: "!c" does not let "d" in, and neither does an empty list. Characters
    // special to regular expressions stand for themselves.
    const struct {
        QStringList patterns;
        const char* alias;
        bool matches;
    } cases[] = {
        {{"*"}, "anything", true}, {{"web-*"}, "web-1", true}, {{"web-*"}, "web", false},
        {{"db?"}, "db1", true},    {{"db?"}, "db12", false},   {{"a", "b", "!c"}, "c", false},
        {{"*", "!c"}, "c", false}, {{"!c", "*"}, "c", false},  {{"!c"}, "d", false},
        {{"a.b"}, "axb", false},   {{"Web"}, "web", false},    {{"(x)+"}, "(x)+", true},
        {{}, "a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hostPatternsMatch(c.patterns, QString::fromUtf8(c.alias)), c.matches)
            << c.patterns.join(u' ').toStdString() << " / " << c.alias;

    // Host patterns match exactly what the same glob as a regular expression matches.
    auto reference = [](const QString& glob) {
        // Escaping comes first and turns "*" into "\*", which the next lines replace by its
        // regular expression form. The glob "a*." becomes "a\*\." and then "a.*\.", where the dot
        // remains a plain dot.
        QString expression = QRegularExpression::escape(glob);
        expression.replace(QStringLiteral("\\*"), QStringLiteral(".*"));
        expression.replace(QStringLiteral("\\?"), QStringLiteral("."));
        return QRegularExpression(u'^' + expression + u'$',
                                  QRegularExpression::DotMatchesEverythingOption);
    };
    // A fixed seed gives the same pairs on every run, so a failure can be repeated. The arithmetic
    // is unsigned because it is meant to wrap around.
    std::uint32_t seed = 12345;
    auto next = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        // Uses the upper bits, as the low bits of such a generator repeat after very few steps.
        return static_cast<int>((seed >> 16) % static_cast<std::uint32_t>(n));
    };
    const QString alphabet = QStringLiteral("ab*?.");
    for (int i = 0; i < 5000; ++i) {
        QString pattern;
        QString text;
        // next() runs once for the length, in the head of the loop, and gives up to five
        // characters from the whole alphabet.
        for (int k = next(6); k > 0; --k) pattern += alphabet[next(5)];
        // Texts draw on the first three characters, so they contain "*" as an ordinary character
        // but never "?" or a dot. With so few letters, matches are common enough to test both
        // outcomes.
        for (int k = next(7); k > 0; --k) text += alphabet[next(3)];
        EXPECT_EQ(hostPatternsMatch({pattern}, text), reference(pattern).match(text).hasMatch())
            << pattern.toStdString() << " / " << text.toStdString();
    }
}

TEST(SshConfig, GlobMatch) {
    // Fifty times "*a", so a match needs fifty letters "a" in order. Tried against names of 100000
    // letters, this has an enormous number of ways to place the stars.
    const QString manyStars = QStringLiteral("*a").repeated(50);
    const QString longName = QStringLiteral("b").repeated(100000);
    const QString almost = QStringLiteral("a").repeated(100000);
    // A glob must cover the whole text and not just a part: "*ab*ab" fails on "abababa" because of
    // the final "a".
    const struct {
        QString glob;
        QString text;
        bool matches;
    } cases[] = {
        {QStringLiteral(""), QStringLiteral(""), true},
        {QStringLiteral(""), QStringLiteral("a"), false},
        {QStringLiteral("*"), QStringLiteral(""), true},
        {QStringLiteral("?"), QStringLiteral(""), false},
        {QStringLiteral("**"), QStringLiteral("abc"), true},
        {QStringLiteral("a*c"), QStringLiteral("abbbc"), true},
        {QStringLiteral("a*c"), QStringLiteral("abbbcd"), false},
        {QStringLiteral("*.conf"), QStringLiteral("x.conf"), true},
        {QStringLiteral("*.conf"), QStringLiteral("x.conf.swp"), false},
        {QStringLiteral("*.CONF"), QStringLiteral("a.conf"), false},  // case matters, as in ssh -G
        {QStringLiteral("Web-?"), QStringLiteral("web-1"), false},
        {QStringLiteral("w?b*-*1"), QStringLiteral("web-eu-1"), true},
        {QStringLiteral("*ab*ab"), QStringLiteral("abababa"), false},
        {QStringLiteral("*ab*ab"), QStringLiteral("xabyab"), true},
        {QStringLiteral("[ab]"), QStringLiteral("a"), false},  // brackets are themselves
        {QStringLiteral("[ab]"), QStringLiteral("[ab]"), true},
        {QStringLiteral("h\u00F6st*"), QStringLiteral("h\u00F6st-1"), true},
        // Many stars against long names: a backtracking matcher takes ages here.
        {manyStars, longName, false},
        {manyStars + u'b', almost, false},
        {manyStars, almost, true},
        {manyStars + QStringLiteral("*b"), almost + u'b', true},
    };
    QElapsedTimer timer;
    timer.start();
    for (const auto& c : cases)
        EXPECT_EQ(globMatch(c.glob, c.text), c.matches)
            << c.glob.left(40).toStdString() << " / " << c.text.left(40).toStdString();
    // The long cases take milliseconds; a matcher that backtracks takes hours.
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST(SshConfig, RelativeAndTildeIncludesLookInHome) {
    QStringList asked;
    // Records the path that the parser asks for and finds nothing, so the test sees how paths are
    // resolved without touching the disk.
    IncludeReader reader = [&](const QString& path) {
        asked << path;
        return QStringList{};
    };
    parse(QStringLiteral("Include config.d/*\nInclude ~/other ~\nInclude /etc/ssh/x C:\\x\\y "
                         "d:/z\nInclude \"with space\""),
          reader);
    // Relative paths go below .ssh in the home folder, and "~" alone is the home folder itself.
    // Paths with a drive letter count as absolute, with either kind of slash. Several words on one
    // line are looked up one after the other.
    EXPECT_EQ(asked, (QStringList{"/home/u/.ssh/config.d/*", "/home/u/other", "/home/u",
                                  "/etc/ssh/x", "C:\\x\\y", "d:/z", "/home/u/.ssh/with space"}));
}

TEST(SshConfig, IncludesStopAtDepthEightAndAtTheFileLimit) {
    int reads = 0;
    IncludeReader self = [&](const QString&) {
        ++reads;
        // Each file gets its own host name from the counter, because repeated names would merge
        // into one server and the count below would say nothing.
        return QStringList{QStringLiteral("Include self\nHost h%1").arg(reads)};
    };
    const auto servers = parse(QStringLiteral("Include self"), self);
    EXPECT_EQ(reads, 8);
    EXPECT_EQ(servers.size(), 8u);

    // Every file includes ten more (10^8 files by depth 8): the total stops at the limit.
    reads = 0;
    IncludeReader fan = [&](const QString&) {
        ++reads;
        // One call gives ten files, so the calls counted here are fewer than the files read. That
        // is why the limit is checked as an upper bound.
        return QStringList(10, QStringLiteral("Include fan\nHost f"));
    };
    parse(QStringLiteral("Include fan"), fan);
    EXPECT_LE(reads, kMaxIncludedFiles);

    // Includes that find nothing are looked up only so often.
    reads = 0;
    IncludeReader nothing = [&](const QString&) {
        ++reads;
        return QStringList{};
    };
    parse(QStringLiteral("Include a\n").repeated(1000), nothing);
    // The thousand lookups stop exactly at the limit: an Include that finds no file uses up the
    // same allowance as a file.
    EXPECT_EQ(reads, kMaxIncludedFiles);
}

TEST(SshConfig, IncludedFilesFromTheFileSystem) {
    TempDir home;
    QDir(home.path()).mkpath(QStringLiteral(".ssh/conf.d"));
    const QString d = home.file(QStringLiteral(".ssh/conf.d/"));
    writeFile(d + QStringLiteral("b.conf"), "Host b\n");
    writeFile(d + QStringLiteral("a.conf"), "Host a\n");
    // A leading dot is not matched by "*", as with glob(3): this one would spoil the lot.
    writeFile(d + QStringLiteral(".a.conf"), std::string("\xff\xfe binary", 9));
    writeFile(d + QStringLiteral("c.txt"), "Host c\n");
    // A folder whose name fits the glob is passed over and does not spoil the other files.
    QDir(d).mkpath(QStringLiteral("dir.conf"));
    auto servers =
        parseSshConfig(QStringLiteral("Include conf.d/*.conf\nInclude conf.d/c.txt"), home.path());
    // a comes before b although it was written later, since files of a glob are sorted by name.
    EXPECT_EQ(aliases(servers), (QStringList{"a", "b", "c"}));

    // One file that is not UTF-8 makes its whole Include give nothing.
    writeFile(d + QStringLiteral("bad.conf"), std::string("Host bad\xff\n"));
    servers =
        parseSshConfig(QStringLiteral("Include conf.d/*.conf\nInclude conf.d/c.txt"), home.path());
    // The hosts a and b from the same glob are lost with the bad file, while the second Include is
    // judged by itself and still gives c.
    EXPECT_EQ(aliases(servers), (QStringList{"c"}));

    // Only regular files, and none larger than the limit.
    servers = parseSshConfig(QStringLiteral("Include /dev/zero\nInclude conf.d"), home.path());
    EXPECT_TRUE(servers.empty());
    // The text is a valid Host line and a comment line, so its size, nine bytes above the limit,
    // is the one reason to refuse it.
    writeFile(d + QStringLiteral("big"), "Host big\n" + std::string(kMaxIncludedFileSize, '#'));
    EXPECT_TRUE(parseSshConfig(QStringLiteral("Include conf.d/big"), home.path()).empty());
    // A missing folder gives an empty list and no error.
    EXPECT_TRUE(readIncludeFiles(home.file(QStringLiteral("missing/*"))).isEmpty());
}
