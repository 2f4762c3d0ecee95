/*
 * Fixes the JSON form of hosts, port forwards, session templates and snippets, down to key order,
 * since the written text is compared as a whole. Hosts carry their forwards and templates inside
 * them, so the host tests cover the nested forms too. Reading fills in defaults for absent
 * optional keys and throws JsonFormatError for broken required ones, with a milder rule for the
 * kind of a forward. The last tests cover new ids and the address line shown for a host.
 */
#include <gtest/gtest.h>

#include "core/errors/errors.h"
#include "core/model/host.h"

#include <QRegularExpression>

using namespace ostrel;

namespace {

std::string dump(const Json& json) {
    return dumpJson(json);
}

// The id is given here instead of drawn, so the expected texts can be written out in full; the
// rest keeps its defaults.
Host minimalHost() {
    return Host({QStringLiteral("10.0.0.5")}, QStringLiteral("web"), QStringLiteral("deploy"),
                QStringLiteral("0123456789abcdef"));
}

}  // namespace

TEST(HostJson, MinimalHostWritesNullsAndLeavesOutOptionalKeys) {
    // Absent values are treated in two ways: fingerprint and lastSessionId are written as null,
    // while keyId, jump, terminalTheme and templates leave no key at all. An empty forwards list
    // is still written.
    EXPECT_EQ(
        dump(minimalHost().toJson()),
        R"({"id":"0123456789abcdef","name":"web","addresses":["10.0.0.5"],"port":22,)"
        R"("user":"deploy","auth":"deviceKey","mode":"plain","tmux":false,"fingerprint":null,)"
        R"("lastSessionId":null,"forwards":[]})");
}

TEST(HostJson, FullHostWritesEveryKeyInOrder) {
    Host host = minimalHost();
    host.addresses << QStringLiteral("web.example.com");
    host.port = 2222;
    host.auth = AuthMethod::key;
    host.mode = SessionMode::agent;
    host.tmux = true;
    host.fingerprint = QStringLiteral("SHA256:abc");
    host.lastSessionId = QStringLiteral("s1");
    host.terminalTheme = QStringLiteral("ocean");
    host.keyId = QStringLiteral("fedcba9876543210");
    host.jumpHostId = QStringLiteral("1111111111111111");
    // The first forward has default kind, all and auto, so just l, h and r are written. The second
    // differs in all three and gets k, all and auto as well; its empty target still appears as ""
    // and 0.
    host.forwards = {PortForward{ForwardKind::local, 8080, QStringLiteral("db"), 5432, false, true},
                     PortForward{ForwardKind::dynamic, 1080, QString(), 0, true, false}};
    // An empty directory is written as "", while an empty command is dropped, so "logs" has no cmd
    // key.
    host.templates = {
        SessionTemplate{QStringLiteral("logs"), QString(), QString()},
        SessionTemplate{QStringLiteral("build"), QStringLiteral("~/src"), QStringLiteral("make")}};
    const std::string expected =
        R"({"id":"0123456789abcdef","name":"web","addresses":["10.0.0.5","web.example.com"],)"
        R"("port":2222,"user":"deploy","auth":"key","mode":"agent","tmux":true,)"
        R"("fingerprint":"SHA256:abc","lastSessionId":"s1","keyId":"fedcba9876543210",)"
        R"("jump":"1111111111111111","forwards":[{"l":8080,"h":"db","r":5432},)"
        R"({"l":1080,"h":"","r":0,"k":"dynamic","all":true,"auto":false}],"terminalTheme":"ocean",)"
        R"("templates":[{"name":"logs","dir":""},{"name":"build","dir":"~/src","cmd":"make"}]})";
    EXPECT_EQ(dump(host.toJson()), expected);
    // Reading it back gives the same host, and writing that gives the same bytes.
    const Host back = Host::fromJson(Json::parse(expected));
    // Comparing the text again, not the fields, also proves that no key was lost or moved on the
    // way.
    EXPECT_EQ(dump(back.toJson()), expected);
}

TEST(HostJson, ReadingAppliesDefaults) {
    // The text leaves out tmux, fingerprint, forwards and templates; they must come back as off,
    // unset and empty, and the read must not fail.
    const Host host = Host::fromJson(Json::parse(
        R"({"id":"a","name":"n","addresses":["h"],"port":22,"user":"u","auth":"password","mode":"agent"})"));
    EXPECT_EQ(host.auth, AuthMethod::password);
    EXPECT_EQ(host.mode, SessionMode::agent);
    EXPECT_FALSE(host.tmux);
    EXPECT_FALSE(host.fingerprint);
    EXPECT_TRUE(host.forwards.empty());
    EXPECT_TRUE(host.templates.empty());
}

TEST(HostJson, BadHostsFailTheRead) {
    // The first eight are hosts with one thing wrong each: unknown auth, unknown mode, no id,
    // addresses not a list, a port as text, a fractional port, tmux not a boolean, a forward
    // without l. The last is no object. One fault per text means a rule that stops working cannot
    // hide behind another.
    const char* cases[] = {
        R"({"id":"a","name":"n","addresses":["h"],"port":22,"user":"u","auth":"magic","mode":"plain"})",
        R"({"id":"a","name":"n","addresses":["h"],"port":22,"user":"u","auth":"password","mode":"tmux"})",
        R"({"name":"n","addresses":["h"],"port":22,"user":"u","auth":"password","mode":"plain"})",
        R"({"id":"a","name":"n","addresses":"h","port":22,"user":"u","auth":"password","mode":"plain"})",
        R"({"id":"a","name":"n","addresses":["h"],"port":"22","user":"u","auth":"password","mode":"plain"})",
        R"({"id":"a","name":"n","addresses":["h"],"port":22.5,"user":"u","auth":"password","mode":"plain"})",
        R"({"id":"a","name":"n","addresses":["h"],"port":22,"user":"u","auth":"password","mode":"plain","tmux":"yes"})",
        R"({"id":"a","name":"n","addresses":["h"],"port":22,"user":"u","auth":"password","mode":"plain","forwards":[{"h":"x"}]})",
        R"(["not an object"])",
    };
    for (const char* text : cases)
        EXPECT_THROW(Host::fromJson(Json::parse(text)), JsonFormatError) << text;
}

TEST(ForwardJson, ReadingRules) {
    struct Case {
        const char* json;
        PortForward expected;
    };
    // Only l is needed: the rest defaults to local, an empty target, port 0, all off and auto on.
    // A kind that is unknown or not even text reads as local, unlike a host's auth and mode, where
    // an unknown word fails the read.
    const Case cases[] = {
        {R"({"l":8080})", {ForwardKind::local, 8080, QString(), 0, false, true}},
        {R"({"l":1,"k":"teleport"})", {ForwardKind::local, 1, QString(), 0, false, true}},
        {R"({"l":1,"k":7})", {ForwardKind::local, 1, QString(), 0, false, true}},
        {R"({"l":2,"h":"x","r":3,"k":"remote","all":true,"auto":false})",
         {ForwardKind::remote, 2, QStringLiteral("x"), 3, true, false}},
        {R"({"l":9,"k":"dynamic"})", {ForwardKind::dynamic, 9, QString(), 0, false, true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PortForward::fromJson(Json::parse(c.json)), c.expected) << c.json;
}

TEST(ForwardJson, ToStringInOpenSshStyle) {
    struct Case {
        PortForward forward;
        const char* text;
    };
    const Case cases[] = {
        {{ForwardKind::local, 8080, QStringLiteral("db"), 5432, false, true},
         "-L 127.0.0.1:8080:db:5432"},
        {{ForwardKind::local, 8080, QStringLiteral("db"), 5432, true, true},
         "-L 0.0.0.0:8080:db:5432"},
        {{ForwardKind::remote, 9000, QStringLiteral("localhost"), 3000, false, true},
         "-R localhost:9000:localhost:3000"},
        {{ForwardKind::remote, 9000, QStringLiteral("web"), 80, true, true},
         "-R 0.0.0.0:9000:web:80"},
        {{ForwardKind::dynamic, 1080, QString(), 0, false, true}, "-D 127.0.0.1:1080"},
        {{ForwardKind::dynamic, 1080, QString(), 0, true, true}, "-D 0.0.0.0:1080"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.forward.toString(), QString::fromUtf8(c.text));
}

TEST(TemplateJson, EmptyCommandIsLeftOutButEmptyDirectoryIsKept) {
    // QString() is a present but empty value here: it keeps the dir key and loses the cmd key.
    EXPECT_EQ(dump(SessionTemplate{QStringLiteral("a"), QString(), QString()}.toJson()),
              R"({"name":"a","dir":""})");
    // With nullopt the dir key goes as well, so unset and empty directories stay distinct in the
    // file.
    EXPECT_EQ(dump(SessionTemplate{QStringLiteral("a"), std::nullopt, std::nullopt}.toJson()),
              R"({"name":"a"})");
    const SessionTemplate back = SessionTemplate::fromJson(Json::parse(R"({"name":"a","dir":""})"));
    // Reading keeps that difference too: dir holds an empty string, while the absent cmd has no
    // value.
    EXPECT_EQ(back.dir, QString());
    EXPECT_FALSE(back.cmd);
}

TEST(SnippetJson, BothKeysRequired) {
    EXPECT_EQ(dump(Snippet{QStringLiteral("disk"), QStringLiteral("df -h")}.toJson()),
              R"({"name":"disk","command":"df -h"})");
    // A snippet without its command is refused, not filled in with an empty one.
    EXPECT_THROW(Snippet::fromJson(Json::parse(R"({"name":"disk"})")), JsonFormatError);
}

TEST(HostRecord, NewHostsDrawDistinctIds) {
    // Built without the fourth argument, a host draws its own id of sixteen lowercase hex digits.
    const Host a({QStringLiteral("h")}, QStringLiteral("a"), QStringLiteral("u"));
    const Host b({QStringLiteral("h")}, QStringLiteral("b"), QStringLiteral("u"));
    EXPECT_NE(a.id, b.id);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(a.id).hasMatch());
    EXPECT_EQ(a.port, 22);
    EXPECT_EQ(a.auth, AuthMethod::deviceKey);
    EXPECT_EQ(a.mode, SessionMode::plain);
}

TEST(HostRecord, AddressLine) {
    Host host = minimalHost();
    // Port 22 is the default and left out of the line; any other, such as 2222 below, is added
    // after a colon.
    EXPECT_EQ(hostAddressLine(host), QStringLiteral("deploy@10.0.0.5"));
    host.port = 2222;
    EXPECT_EQ(hostAddressLine(host), QStringLiteral("deploy@10.0.0.5:2222"));
}
