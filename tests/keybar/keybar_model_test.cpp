// The key bar's model without a window: the table, the split into rows, the keys the editor
// offers, and moving a key.

#include <gtest/gtest.h>

#include "app/app_settings.h"
#include "core/terminal/key_bar.h"

using namespace ostrel;

namespace {

// Checks the plain functions behind the key bar with tables of inputs and expected results. The
// tests share no state and need neither a window nor a settings file. Keys are written as ids in
// one spaced string, which ids splits, and rowIds turns the rows that barRowsFor returns back into
// ids for comparison. The order of the key table matters throughout, because the keys on offer
// follow it.
QStringList ids(const char* spaced) { return QString::fromUtf8(spaced).split(u' ', Qt::SkipEmptyParts); }

QStringList rowIds(const std::vector<const BarKey*>& row) {
    QStringList out;
    for (const BarKey* key : row) out << key->id;
    return out;
}

}  // namespace

TEST(KeyBarModel, TheTableHasEveryKeyOnceWithWhatItsPressDoes) {
    const auto table = barKeyLabels();
    ASSERT_EQ(table.size(), 54u);  // 13 named keys, F1–F12, 5 control keys, 24 punctuation
    // An id is what the settings store and what findBarKey searches by, so two entries with the
    // same id would leave one of them out of reach.
    QStringList seen;
    for (const BarKey& key : table) {
        EXPECT_FALSE(seen.contains(key.id)) << key.id.toStdString();
        seen << key.id;
    }
    // The first and last entries pin the ends of the table, whose order the editor's chips follow.
    EXPECT_EQ(table.front().id, QStringLiteral("esc"));
    EXPECT_EQ(table.back().id, QStringLiteral("rbrc"));
    // Which field counts depends on press: a text key has text and Key_unknown, a terminalKey has
    // a Qt key and no text, and the two latches have neither.
    struct Case {
        const char* id;
        QString label;
        BarKeyPress press;
        QString text;
        Qt::Key key;
    };
    // The control keys hold the code of their letter's place in the alphabet: C is the third, so
    // \x03, and Z the twenty-sixth, so \x1a.
    const Case cases[] = {
        {"esc", QStringLiteral("Esc"), BarKeyPress::text, QStringLiteral("\x1b"), Qt::Key_unknown},
        {"ctrl", QStringLiteral("Ctrl"), BarKeyPress::ctrlLatch, {}, Qt::Key_unknown},
        {"alt", QStringLiteral("Alt"), BarKeyPress::altLatch, {}, Qt::Key_unknown},
        {"tab", QStringLiteral("Tab"), BarKeyPress::text, QStringLiteral("\t"), Qt::Key_unknown},
        {"bksp", QStringLiteral("⌫"), BarKeyPress::text, QStringLiteral("\x7f"), Qt::Key_unknown},
        {"left", QStringLiteral("←"), BarKeyPress::terminalKey, {}, Qt::Key_Left},
        {"up", QStringLiteral("↑"), BarKeyPress::terminalKey, {}, Qt::Key_Up},
        {"pgdn", QStringLiteral("PgDn"), BarKeyPress::terminalKey, {}, Qt::Key_PageDown},
        {"f1", QStringLiteral("F1"), BarKeyPress::terminalKey, {}, Qt::Key_F1},
        {"f12", QStringLiteral("F12"), BarKeyPress::terminalKey, {}, Qt::Key_F12},
        {"ctrlc", QStringLiteral("^C"), BarKeyPress::text, QStringLiteral("\x03"), Qt::Key_unknown},
        {"ctrld", QStringLiteral("^D"), BarKeyPress::text, QStringLiteral("\x04"), Qt::Key_unknown},
        {"ctrlz", QStringLiteral("^Z"), BarKeyPress::text, QStringLiteral("\x1a"), Qt::Key_unknown},
        {"ctrll", QStringLiteral("^L"), BarKeyPress::text, QStringLiteral("\x0c"), Qt::Key_unknown},
        {"ctrlb", QStringLiteral("^B"), BarKeyPress::text, QStringLiteral("\x02"), Qt::Key_unknown},
        {"pipe", QStringLiteral("|"), BarKeyPress::text, QStringLiteral("|"), Qt::Key_unknown},
        {"bslash", QStringLiteral("\\"), BarKeyPress::text, QStringLiteral("\\"), Qt::Key_unknown},
        {"dquote", QStringLiteral("\""), BarKeyPress::text, QStringLiteral("\""), Qt::Key_unknown},
        {"btick", QStringLiteral("`"), BarKeyPress::text, QStringLiteral("`"), Qt::Key_unknown},
        {"rbrc", QStringLiteral("}"), BarKeyPress::text, QStringLiteral("}"), Qt::Key_unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const BarKey* key = findBarKey(QString::fromLatin1(c.id));
        // Ends the test on an unknown id, as the lines below dereference the pointer.
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->label, c.label);
        EXPECT_EQ(key->press, c.press);
        EXPECT_EQ(key->text, c.text);
        EXPECT_EQ(key->key, c.key);
    }
    EXPECT_EQ(findBarKey(QStringLiteral("Esc")), nullptr);  // ids are exact
    // Every default key is in the table.
    for (const QString& id : defaultBarKeys()) EXPECT_NE(findBarKey(id), nullptr) << id.toStdString();
}

TEST(KeyBarModel, KeysAreSplitIntoRowsByTheirCount) {
    struct Case {
        const char* keys;
        int rows;
        // An empty string stands for a row without keys, so {""} expects one empty row, not zero
        // rows.
        std::vector<const char*> expected;  // one entry per row
    };
    // Two rows need at least four known keys, and an odd one goes to the first row. "Down" is
    // unknown because ids are case-sensitive, so that case has six ids but four keys. With no
    // known key there is still one row, even when two are asked for.
    const Case cases[] = {
        {"esc tab up down pipe", 2, {"esc tab up", "down pipe"}},  // five: three and two
        {"esc tab up", 2, {"esc tab up"}},                         // three stay on one row
        {"esc tab up down", 2, {"esc tab", "up down"}},
        {"esc tab up down pipe", 1, {"esc tab up down pipe"}},
        {"esc tab up down pipe", 3, {"esc tab up", "down pipe"}},  // above 1 means two
        {"esc tab up down pipe", 0, {"esc tab up down pipe"}},
        // Unknown ids are skipped before counting: four known keys make two rows of two.
        {"esc nope tab up Down down", 2, {"esc tab", "up down"}},
        {"esc nope1 nope2 tab", 2, {"esc tab"}},
        {"nope", 1, {""}},
        {"", 2, {""}},
        {"esc esc esc esc", 2, {"esc esc", "esc esc"}},  // a key twice is shown twice
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " / " + std::to_string(c.rows));
        const auto rows = barRowsFor(ids(c.keys), c.rows);
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(rows.size(), c.expected.size());
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rowIds(rows[i]), ids(c.expected[i]));
    }
    // The eighteen defaults on two rows: nine and nine.
    const auto defaults = barRowsFor(defaultBarKeys(), 2);
    ASSERT_EQ(defaults.size(), 2u);
    EXPECT_EQ(defaults[0].size(), 9u);
    EXPECT_EQ(defaults[1].size(), 9u);
}

TEST(KeyBarModel, TheEditorOffersTheMissingKeysInTableOrderAndMovesKeys) {
    QStringList all;
    for (const BarKey& key : barKeyLabels()) all << key.id;
    EXPECT_EQ(missingBarKeys({}), all);
    EXPECT_TRUE(missingBarKeys(all).isEmpty());
    // "odd" is not in the table, so it neither fails nor lowers the count: 54 keys less the 18
    // defaults leaves 36.
    const QStringList missing = missingBarKeys(defaultBarKeys() + QStringList{QStringLiteral("odd")});
    EXPECT_EQ(missing.size(), 54 - 18);
    EXPECT_EQ(missing.first(), QStringLiteral("f1"));  // after pgdn in the table
    EXPECT_EQ(missing.last(), QStringLiteral("rbrc"));

    // Both places count from 0, and "to" is the key's index in the finished list.
    struct Case {
        int from, to;
        const char* expected;
    };
    // For {0, 2}, taking "a" out leaves "b c d", and putting it in at index 2 gives "b c a d".
    // With four keys the last valid place is 3, so 4 leaves the list alone instead of meaning the
    // end.
    const Case moves[] = {
        {0, 2, "b c a d"},  // the moved key ends at the chosen place
        {3, 0, "d a b c"},
        {1, 1, "a b c d"},
        {0, 3, "b c d a"},
        {-1, 2, "a b c d"},  // out of range: unchanged
        {0, 4, "a b c d"},
    };
    for (const Case& c : moves)
        EXPECT_EQ(movedBarKey(ids("a b c d"), c.from, c.to), ids(c.expected)) << c.from << "→" << c.to;
}
