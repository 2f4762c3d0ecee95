/*
 * Checks the stores that keep hosts and snippets as JSON, using real files in a temporary folder.
 * save() returns a task to be waited for, while load() gives its result directly: the value, and
 * setAsideAs when an unreadable file was moved out of the way. A missing file and a damaged one
 * both lead to the starting value, an empty list for hosts and the default snippets for
 * SnippetStore; only the damaged one fills setAsideAs.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "core/diag/diag.h"
#include "core/storage/record_stores.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

TEST(HostStore, SavesAndLoadsTheWholeList) {
    TempDir dir;
    HostStore store(dir.file(QStringLiteral("hosts.json")));
    // No file has been written yet, which counts as an empty list and not as damage.
    EXPECT_TRUE(store.load().value.empty());

    auto a = std::make_shared<Host>(QStringList{QStringLiteral("a")}, QStringLiteral("A"),
                                    QStringLiteral("u"));
    auto b = std::make_shared<Host>(QStringList{QStringLiteral("b")}, QStringLiteral("B"),
                                    QStringLiteral("u"));
    // Gives the two hosts different modes, so the comparison below also shows that the mode
    // survives the file.
    b->mode = SessionMode::agent;
    waitFor(store.save({a, b}));
    auto loaded = store.load();
    ASSERT_EQ(loaded.value.size(), 2u);
    // Loading makes new Host objects. The pointers are followed because comparing them directly
    // would compare addresses.
    EXPECT_EQ(*loaded.value[0], *a);
    EXPECT_EQ(*loaded.value[1], *b);
}

TEST(HostStore, TwoSavesBackToBackEndWithTheSecond) {
    TempDir dir;
    HostStore store(dir.file(QStringLiteral("hosts.json")));
    auto a = std::make_shared<Host>(QStringList{QStringLiteral("a")}, QStringLiteral("A"),
                                    QStringLiteral("u"));
    auto b = std::make_shared<Host>(QStringList{QStringLiteral("b")}, QStringLiteral("B"),
                                    QStringLiteral("u"));
    // The second save starts before the first has been waited for. Were the first to reach the
    // file last, one host would be left instead of two.
    Task<void> first = store.save({a});
    Task<void> second = store.save({a, b});
    waitFor(first);
    waitFor(second);
    EXPECT_EQ(store.load().value.size(), 2u);
}

TEST(HostStore, UnknownAuthNameSetsTheFileAsideAndStartsEmpty) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("hosts.json"));
    // Well-formed JSON with every field in place; only the name "smartcard" is unknown. One such
    // entry makes the whole file count as damaged, rather than being dropped from the list.
    const std::string damaged =
        R"([{"id":"a","name":"n","addresses":["h"],"port":22,"user":"u","auth":"smartcard","mode":"plain"}])";
    writeFile(path, damaged);
    Diag::instance().resetForTesting();

    auto loaded = HostStore(path).load();
    EXPECT_TRUE(loaded.value.empty());
    ASSERT_TRUE(loaded.setAsideAs);
    // The end of the copy's name varies, so it is found by pattern. Its content must match byte
    // for byte, so that nothing the user had is lost.
    const QStringList copies = QDir(dir.path()).entryList({QStringLiteral("hosts.json.damaged-*")});
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(readFile(dir.file(copies[0])), damaged);
    EXPECT_TRUE(logText().contains(QStringLiteral("hosts.json could not be read")));
}

TEST(SnippetStore, DefaultsUntilSavedThenExactlyTheSavedList) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("snippets.json"));
    SnippetStore store(path);
    const auto defaults = store.load().value;
    ASSERT_EQ(defaults.size(), 4u);
    EXPECT_EQ(defaults[0], (Snippet{QStringLiteral("disk"), QStringLiteral("df -h")}));
    EXPECT_EQ(defaults[1], (Snippet{QStringLiteral("top"), QStringLiteral("htop || top")}));
    EXPECT_EQ(defaults[2],
              (Snippet{QStringLiteral("logs"), QStringLiteral("journalctl -n 100 --no-pager")}));
    EXPECT_EQ(defaults[3], (Snippet{QStringLiteral("docker"), QStringLiteral("docker ps")}));
    EXPECT_FALSE(QFile::exists(path));  // defaults are not written until the first save

    // Saving replaces the defaults instead of adding to them: one snippet is saved and one comes
    // back, not five.
    waitFor(store.save({{QStringLiteral("up"), QStringLiteral("uptime")}}));
    // Pins the exact bytes: compact JSON, "name" before "command", no line break at the end.
    EXPECT_EQ(readFile(path), R"([{"name":"up","command":"uptime"}])");
    EXPECT_EQ(store.load().value,
              (std::vector<Snippet>{{QStringLiteral("up"), QStringLiteral("uptime")}}));
}

TEST(SnippetStore, DamagedFileIsSetAsideAndTheDefaultsAreUsed) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("snippets.json"));
    // The entry has no "command", and that alone makes the file damaged.
    writeFile(path, R"([{"name":"x"}])");
    auto loaded = SnippetStore(path).load();
    EXPECT_EQ(loaded.value, SnippetStore::defaults());
    EXPECT_TRUE(loaded.setAsideAs);
}

// A planted or damaged file must not hold up the start: an object of 100,000 keys took over
// a minute to read (keys found by linear search), and deep nesting could overflow the stack.
// Such files are set aside like any other damaged one; long lists still load.
TEST(RecordFiles, OversizedObjectsAndDeepNestingAreSetAside) {
    // Left without its closing brace, so that each use below can add more fields before closing
    // the object.
    const std::string host =
        R"({"id":"0011223344556677","name":"n","addresses":["h"],"port":22,"user":"u","auth":"deviceKey","mode":"plain")";
    std::string wideHost = host;
    // Every key has a name of its own, k0 to k99999, so none repeats another.
    for (int i = 0; i < 100000; ++i) wideHost += ",\"k" + std::to_string(i) + "\":0";
    wideHost += "}";
    std::string wideSnippet = R"({"name":"a","command":"b")";
    for (int i = 0; i < 100000; ++i) wideSnippet += ",\"k" + std::to_string(i) + "\":0";
    wideSnippet += "}";
    // As many closing brackets as opening ones: the text is balanced, and its depth is the only
    // thing wrong with it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        const char* name;
        const char* file;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"host with 100,000 keys", "hosts.json", "[" + wideHost + "]"},
        {"host nested 100,000 deep", "hosts.json", "[" + host + R"(,"forwards":)" + deep + "}]"},
        {"snippet with 100,000 keys", "snippets.json", "[" + wideSnippet + "]"},
        {"snippets nested 100,000 deep", "snippets.json", deep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QString path = dir.file(QString::fromUtf8(c.file));
        writeFile(path, c.content);
        if (QString::fromUtf8(c.file) == QStringLiteral("hosts.json")) {
            auto loaded = HostStore(path).load();
            EXPECT_TRUE(loaded.value.empty());
            EXPECT_TRUE(loaded.setAsideAs);
        } else {
            auto loaded = SnippetStore(path).load();
            EXPECT_EQ(loaded.value, SnippetStore::defaults());
            EXPECT_TRUE(loaded.setAsideAs);
        }
    }

    TempDir dir;
    const QString path = dir.file(QStringLiteral("hosts.json"));
    std::string many = "[";
    // 5000 small objects in one list load in full, so the limits concern the keys of an object and
    // the depth, not the number of entries. The hosts all have the same id, and loading does not
    // merge them.
    for (int i = 0; i < 5000; ++i) many += (i ? "," : "") + host + "}";
    writeFile(path, many + "]");
    auto loaded = HostStore(path).load();
    EXPECT_EQ(loaded.value.size(), 5000u);
    EXPECT_FALSE(loaded.setAsideAs);
}
