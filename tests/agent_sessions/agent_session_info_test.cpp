// What the agent's session list means and what the user may type for it: the two name
// checks, template names, and reading the list (hidden entries, order, hostile text).

#include <gtest/gtest.h>

#include "core/agent_sessions/agent_patterns.h"
#include "core/agent_sessions/agent_session_info.h"
#include "core/agent_sessions/new_session.h"

using namespace ostrel;

// Checks fixed inputs against fixed results; no agent, clock or event loop takes part. The name
// checks run as tables of text and verdict, streaming the text so that a failing row names itself.
// The list tests hand literal JSON to ParsedJson and turn it into AgentSessionInfo, one entry at a
// time or as a list that sessionsFromJson() filters and sorts. Each test builds its own data, so
// their order does not matter.
TEST(AgentPatterns, SessionNames) {
    // Ten lower-case hex digits are refused as a name: "abcdef0123" fails, while nine of them
    // ("abcdef012") or upper case ("ABCDEF0123") pass. A leading dot is allowed, but "." and ".."
    // alone are not. The "web\n" row matters because a pattern that ends in $ can still match
    // before a final newline.
    const struct {
        const char* name;
        bool valid;
    } cases[] = {
        {"web", true},          {"Web-1", true},       {"abcdef012", true},  {"_x.y", true},
        {".hidden", true},      {"a", true},           {"0123456789", false}, {"abcdef0123", false},
        {"ABCDEF0123", true},   {"-web", false},       {"", false},          {"web page", false},
        {"web/x", false},       {".", false},          {"..", false},        {"web\n", false},
        {"abcdefghijabcdefghijabcdefghij12", true},  // 32
        {"abcdefghijabcdefghijabcdefghij123", false},
        {"żółw", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidSessionName(QString::fromUtf8(c.name)), c.valid) << c.name;
}

TEST(AgentPatterns, UserNames) {
    // A single $ is accepted at the very end only, so "machine$" passes while "bob$$" and "b$ob"
    // fail.
    const struct {
        const char* name;
        bool valid;
    } cases[] = {
        {"bob", true},   {"Bob", true},    {"_svc", true},   {"machine$", true}, {"a.b-c_d", true},
        {"1bob", false}, {"", false},      {"bo b", false},  {"bob$$", false},   {"-bob", false},
        {"bob\n", false}, {"b$ob", false},
        {"abcdefghijabcdefghijabcdefghij12", true},  // 32
        {"abcdefghijabcdefghijabcdefghij123", false},  // 33
    };
    for (const auto& c : cases) EXPECT_EQ(isValidUserName(QString::fromUtf8(c.name)), c.valid) << c.name;
}

TEST(NewSession, FromTemplatePicksTheFirstFreeName) {
    SessionTemplate web{QStringLiteral("web"), QStringLiteral("~/web"), QStringLiteral("npm start")};
    // The suffix starts at 2 and the first gap is taken: with "web" and "web-3" in use the result
    // is "web-2", not "web-4". The order of the names in use makes no difference.
    const struct {
        QStringList names;
        const char* expected;
    } cases[] = {
        {{}, "web"},
        {{QStringLiteral("db")}, "web"},
        {{QStringLiteral("web")}, "web-2"},
        {{QStringLiteral("web"), QStringLiteral("web-2")}, "web-3"},
        {{QStringLiteral("web-2"), QStringLiteral("web")}, "web-3"},
        {{QStringLiteral("web"), QStringLiteral("web-3")}, "web-2"},
    };
    for (const auto& c : cases) {
        const NewSession request = NewSession::fromTemplate(web, c.names);
        EXPECT_EQ(request.name, QString::fromUtf8(c.expected)) << c.names.join(u',').toStdString();
        EXPECT_EQ(request.dir, QStringLiteral("~/web"));
        EXPECT_TRUE(request.mkdir);
        EXPECT_EQ(request.cmd, QStringLiteral("npm start"));
        EXPECT_FALSE(request.shareWith);
        EXPECT_FALSE(request.isAskMarker());
    }
    // An empty folder in the template becomes an absent dir, not an empty path, and mkdir is then
    // off as well, since there is nothing to create.
    const NewSession bare = NewSession::fromTemplate(SessionTemplate{QStringLiteral("x"), {}, {}}, {});
    EXPECT_FALSE(bare.dir);
    EXPECT_FALSE(bare.mkdir);
    EXPECT_TRUE(bare.cmd.isEmpty());
    EXPECT_TRUE(NewSession::askMarker().isAskMarker());
}

TEST(AgentSessionList, HidesDeadEntriesSkipsTheKilledOneAndPutsTheNewestFirst) {
    // An entry stays if it is alive, interrupted or being handed over; "b" is none of these and
    // goes, though it has the highest time. "f" is alive but is the id passed as just killed, so
    // it goes too.
    const ParsedJson array = ParsedJson::parse(R"([
        {"id": "a", "name": "old", "alive": true, "last_active": 100},
        {"id": "b", "name": "dead", "alive": false, "interrupted": false, "handover": false, "last_active": 500},
        {"id": "c", "name": "new", "alive": true, "last_active": 300},
        {"id": "d", "interrupted": true, "last_active": 200},
        {"id": "bob/e", "owner": "bob", "handover": true},
        {"id": "f", "alive": true, "last_active": 400}
    ])");
    std::vector<QString> ids;
    for (const auto& info : sessionsFromJson(array, QStringLiteral("f"))) ids.push_back(info.id);
    // By last_active this is 300, 200, 100, and then "bob/e", which has no time, counts as 0 and
    // so comes last.
    EXPECT_EQ(ids, (std::vector<QString>{"c", "d", "a", "bob/e"}));
}

TEST(AgentSessionList, ReadsEveryFieldAndTheirDefaults) {
    const ParsedJson full = ParsedJson::parse(R"({
        "id": "alice/s1", "name": "web", "fg": "vim", "title": "t", "last_active": 1765686780,
        "alive": true, "interrupted": false, "owner": "alice", "mode": "view", "handover": false,
        "shares": [{"user": "carol"}, {"user": "dave", "view": true}],
        "devices": ["Pixel 8", 7, null]
    })");
    const AgentSessionInfo info = AgentSessionInfo::fromJson(full);
    EXPECT_EQ(info.id, QStringLiteral("alice/s1"));
    EXPECT_EQ(info.name, QStringLiteral("web"));
    EXPECT_EQ(info.fg, QStringLiteral("vim"));
    EXPECT_EQ(info.lastActive.toSecsSinceEpoch(), 1765686780);
    EXPECT_EQ(info.owner, QStringLiteral("alice"));
    EXPECT_TRUE(info.view);
    EXPECT_FALSE(info.isOwn());
    // A share limited to viewing is marked in the text itself, so the list can show it without a
    // second field.
    EXPECT_EQ(info.shares, (QStringList{QStringLiteral("carol"), QStringLiteral("dave (👁)")}));
    // Device entries that are not strings are kept as their JSON text, unlike the other fields,
    // where a wrong type refuses the whole entry.
    EXPECT_EQ(info.devices, (QStringList{QStringLiteral("Pixel 8"), QStringLiteral("7"), QStringLiteral("null")}));

    // With no owner given, the session counts as the user's own. The mode "full" leaves view
    // false, as a missing mode would.
    const AgentSessionInfo bare = AgentSessionInfo::fromJson(ParsedJson::parse(R"({"id": "s2", "mode": "full"})"));
    EXPECT_TRUE(bare.name.isEmpty());
    EXPECT_EQ(bare.lastActive.toSecsSinceEpoch(), 0);
    EXPECT_FALSE(bare.alive || bare.interrupted || bare.handover || bare.view);
    EXPECT_TRUE(bare.isOwn());
    EXPECT_TRUE(bare.shares.isEmpty() && bare.devices.isEmpty());
}

TEST(AgentSessionList, RefusesEntriesOfTheWrongShape) {
    // The id is the one field that must be present; the others may be missing but not of another
    // type. The last text is a bare JSON string, not an object.
    for (const char* text : {R"({"name": "x"})", R"({"id": 5})", R"({"id": "a", "title": 3})",
                             R"({"id": "a", "alive": "yes"})", R"({"id": "a", "shares": "bob"})",
                             R"({"id": "a", "last_active": "today"})", R"("a")"})
        EXPECT_THROW(AgentSessionInfo::fromJson(ParsedJson::parse(text)), std::exception) << text;
}

TEST(AgentSessionList, ServerTextLosesControlAndDirectionCharacters) {
    const ParsedJson hostile = ParsedJson::parse(
        "{\"id\": \"a\", \"name\": \"we\\u001b[31mb\\u202e\", \"fg\": \"v\\u0007im\\u2066\","
        " \"owner\": \"bo\\u0000b\\u0085\", \"shares\": [{\"user\": \"ca\\nrol\"}],"
        " \"devices\": [\"Pix\\u200fel\\r\"]}");
    const AgentSessionInfo info = AgentSessionInfo::fromJson(hostile);
    // Only the escape character itself is dropped; the printable rest of the sequence, "[31m",
    // stays as harmless text.
    EXPECT_EQ(info.name, QStringLiteral("we[31mb"));
    EXPECT_EQ(info.fg, QStringLiteral("vim"));
    EXPECT_EQ(info.owner, QStringLiteral("bob"));
    EXPECT_EQ(info.shares, QStringList{QStringLiteral("carol")});
    EXPECT_EQ(info.devices, QStringList{QStringLiteral("Pixel")});
    EXPECT_EQ(plainServerText(QString(5000, u'x')).size(), 256);
}

TEST(AgentSessionList, AHandoverIsPendingWhileTheSessionLives) {
    std::vector<AgentSessionInfo> list(2);
    list[0].id = QStringLiteral("a");
    list[0].alive = true;
    list[1].id = QStringLiteral("b");
    list[1].interrupted = true;
    // Being listed is not enough: "b" is in the list as interrupted but not alive, so nothing is
    // pending for it.
    EXPECT_TRUE(handoverPending(list, QStringLiteral("a")));
    EXPECT_FALSE(handoverPending(list, QStringLiteral("b")));
    EXPECT_FALSE(handoverPending(list, QStringLiteral("c")));
    EXPECT_FALSE(handoverPending({}, QStringLiteral("a")));
}
