// The file manager's logic without a server: selection, escaped names, the folder-into-itself
// check, and a local rename that must not replace.

#include <QDirIterator>

#include "core/files/file_errors.h"
#include "core/files/shown_text.h"
#include "core/files/transfer_request.h"
#include "file_manager_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Drives PanelController over a LocalFs on a temporary folder, and calls shownText,
// folderIntoItself and LocalFs::rename directly. Each SelectionCase replays its clicks through
// select() on a panel that has opened a folder of five files, then compares the selected names in
// row order. The open has to finish before the first click, because the click indexes refer to the
// rows it loaded.
struct Click {
    int index;
    bool range;
    bool toggle;
};

struct SelectionCase {
    const char* what;
    std::vector<Click> clicks;
    QStringList selected;
};

class SelectionTest : public ::testing::TestWithParam<SelectionCase> {};

}  // namespace

TEST_P(SelectionTest, ClicksSelect) {
    TempDir dir;
    for (const char* name : {"a", "b", "c", "d", "e"}) writeBytes(dir.file(QString::fromUtf8(name)), "x");
    PanelController panel(std::make_shared<LocalFs>());
    waitFor(panel.open(dir.path()));
    for (const Click& click : GetParam().clicks) panel.select(click.index, click.range, click.toggle);
    QStringList names;
    for (const FsEntry& entry : panel.selection()) names << entry.name;
    EXPECT_EQ(names, GetParam().selected) << GetParam().what;
}

// Rows 0 to 4 are a to e. In the ctrl+shift case the click on 0 selects a, the toggle on 3 adds d
// and becomes the anchor, and the range 3 to 4 adds e without dropping a. In the last case row 2
// stays the anchor after the shift click on 4, so the shift click on 0 gives rows 0 to 2.
INSTANTIATE_TEST_SUITE_P(
    Panel, SelectionTest,
    ::testing::Values(SelectionCase{"shift after a click: the range", {{1, false, false}, {3, true, false}}, {"b", "c", "d"}},
                      SelectionCase{"ctrl+shift adds the range",
                                    {{0, false, false}, {3, false, true}, {4, true, true}},
                                    {"a", "d", "e"}},
                      SelectionCase{"shift with no earlier click: only that row", {{2, true, false}}, {"c"}},
                      SelectionCase{"ctrl toggles off", {{1, false, false}, {2, false, true}, {1, false, true}}, {"c"}},
                      SelectionCase{"a range does not move the anchor",
                                    {{2, false, false}, {4, true, false}, {0, true, false}},
                                    {"a", "b", "c"}}));

TEST(PanelControllerTest, AnotherFolderClearsTheSelectionARefreshKeepsWhatStillExists) {
    TempDir dir;
    makeDir(dir.file(QStringLiteral("sub")));
    for (const char* name : {"a", "b", "c"}) writeBytes(dir.file(QString::fromUtf8(name)), "x");
    PanelController panel(std::make_shared<LocalFs>());
    waitFor(panel.open(dir.path()));
    panel.selectAll();
    ASSERT_EQ(panel.selection().size(), 4u);
    // Deleted without telling the panel, so only the refresh can notice: b has to leave the
    // selection while the other three rows stay selected.
    QFile::remove(dir.file(QStringLiteral("b")));
    waitFor(panel.refresh());
    EXPECT_EQ(namesOf(panel.selection()), (QStringList{"sub", "a", "c"}));
    waitFor(panel.open(dir.file(QStringLiteral("sub"))));
    EXPECT_TRUE(panel.selection().empty());
    waitFor(panel.up());
    EXPECT_EQ(panel.path(), dir.path());

    // A failed listing keeps the folder and its rows, and says why.
    waitFor(panel.open(dir.file(QStringLiteral("missing"))));
    EXPECT_EQ(panel.path(), dir.path());
    // The rows are sub, a and c, as b was deleted above.
    EXPECT_EQ(panel.entries().size(), 3u);
    EXPECT_TRUE(panel.error());
}

TEST(ShownTextTest, ControlAndBidiCharactersShowEscaped) {
    EXPECT_EQ(shownText(QStringLiteral("plain name.txt")), QStringLiteral("plain name.txt"));
    EXPECT_EQ(shownText(QStringLiteral("a\x1b[31mred")), QStringLiteral("a\\x1b[31mred"));
    EXPECT_EQ(shownText(QStringLiteral("line\nbreak\t")), QStringLiteral("line\\x0abreak\\x09"));
    EXPECT_EQ(shownText(QString::fromUtf16(u"evil\u202Etxt.exe")), QStringLiteral("evil\\u202etxt.exe"));
    EXPECT_EQ(shownText(QString::fromUtf16(u"x\u2066y\u200Fz\u0085")), QStringLiteral("x\\u2066y\\u200fz\\x85"));
    EXPECT_EQ(shownText(QString::fromUtf16(u"zażółć 日本")), QString::fromUtf16(u"zażółć 日本"));
}

TEST(FolderIntoItselfTest, RefusedOnOneFileSystemOnly) {
    // Two separate LocalFs objects have to count as one file system, so the check can't rest on
    // comparing the objects' addresses.
    LocalFs local;
    LocalFs other;
    struct Case {
        QStringList paths;
        QString into;
        std::optional<QString> refused;
    };
    // The refused value is the source path exactly as given, trailing slash included, though the
    // comparison looks past that slash and a "." step. /srv/database starts with the text
    // /srv/data but isn't inside it, so a plain prefix test would be wrong.
    const std::vector<Case> cases = {
        {{"/srv/data"}, "/srv/data", QStringLiteral("/srv/data")},
        {{"/srv/data"}, "/srv/data/sub/deeper", QStringLiteral("/srv/data")},
        {{"/srv/data/"}, "/srv/data/./sub", QStringLiteral("/srv/data/")},
        {{"/srv/a", "/srv/data"}, "/srv/data/x", QStringLiteral("/srv/data")},
        {{"/srv/data"}, "/srv/database", std::nullopt},
        {{"/srv/data"}, "/srv", std::nullopt},
        {{"/"}, "/srv", QStringLiteral("/")},
    };
    for (const Case& each : cases)
        EXPECT_EQ(folderIntoItself(local, other, each.paths, each.into), each.refused) << each.into.toStdString();
}

TEST(LocalRenameTest, RefusesToReplaceAnExistingName) {
    TempDir dir;
    writeBytes(dir.file(QStringLiteral("old")), "old");
    writeBytes(dir.file(QStringLiteral("taken")), "precious");
    LocalFs fs;
    try {
        // POSIX rename() replaces an existing target silently, so the refusal with EEXIST has to
        // come from LocalFs.
        waitFor(fs.rename(dir.file(QStringLiteral("old")), dir.file(QStringLiteral("taken"))));
        ADD_FAILURE() << "the rename replaced the file";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.code(), EEXIST);
    }
    EXPECT_EQ(readFile(dir.file(QStringLiteral("taken"))), "precious");
    EXPECT_EQ(readFile(dir.file(QStringLiteral("old"))), "old");
    // The same source moves to a free name, which shows that the refusal depended on the target.
    waitFor(fs.rename(dir.file(QStringLiteral("old")), dir.file(QStringLiteral("new"))));
    EXPECT_EQ(readFile(dir.file(QStringLiteral("new"))), "old");
}
