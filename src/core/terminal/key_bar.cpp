/*
 * Holds a table of keys and works out layouts from lists of key ids. The table is built on the
 * first call of barKeyLabels and then shared; findBarKey and barRowsFor give pointers into it, not
 * copies. Ids are the link between a chosen list and the table, so renaming one makes lists with
 * the old id lose that key.
 */
#include "core/terminal/key_bar.h"

#include <algorithm>
#include <array>

namespace ostrel {

namespace {

// The id is copied into the key, so the caller's buffer can be a temporary one, as in the F-key
// loop.
BarKey sends(const char* id, const QString& label, const QString& text) {
    return {QString::fromLatin1(id), label, BarKeyPress::text, text, Qt::Key_unknown};
}

// Punctuation: the label is the character sent.
BarKey character(const char* id, QChar c) { return sends(id, QString(c), QString(c)); }

BarKey terminalKey(const char* id, const QString& label, Qt::Key key) {
    return {QString::fromLatin1(id), label, BarKeyPress::terminalKey, {}, key};
}

// A latch carries neither text nor key; its press value alone says which latch it toggles.
BarKey latch(const char* id, const QString& label, BarKeyPress press) {
    return {QString::fromLatin1(id), label, press, {}, Qt::Key_unknown};
}

// The order of insertion here is the order in which missingBarKeys lists the ids.
std::vector<BarKey> makeTable() {
    std::vector<BarKey> keys{
        sends("esc", QStringLiteral("Esc"), QStringLiteral("\x1b")),
        latch("ctrl", QStringLiteral("Ctrl"), BarKeyPress::ctrlLatch),
        latch("alt", QStringLiteral("Alt"), BarKeyPress::altLatch),
        sends("tab", QStringLiteral("Tab"), QStringLiteral("\t")),
        sends("bksp", QStringLiteral("⌫"), QStringLiteral("\x7f")),
        terminalKey("left", QStringLiteral("←"), Qt::Key_Left),
        terminalKey("up", QStringLiteral("↑"), Qt::Key_Up),
        terminalKey("down", QStringLiteral("↓"), Qt::Key_Down),
        terminalKey("right", QStringLiteral("→"), Qt::Key_Right),
        terminalKey("home", QStringLiteral("Home"), Qt::Key_Home),
        terminalKey("end", QStringLiteral("End"), Qt::Key_End),
        terminalKey("pgup", QStringLiteral("PgUp"), Qt::Key_PageUp),
        terminalKey("pgdn", QStringLiteral("PgDn"), Qt::Key_PageDown),
    };
    for (int n = 1; n <= 12; ++n) {
        const QByteArray id = "f" + QByteArray::number(n);
        // Relies on Qt numbering F1 to F12 consecutively: n = 5 gives Key_F1 + 4, which is Key_F5.
        keys.push_back(terminalKey(id.constData(), QStringLiteral("F%1").arg(n),
                                   static_cast<Qt::Key>(Qt::Key_F1 + n - 1)));
    }
    const std::array<std::pair<const char*, char>, 5> controls{
        {{"ctrlc", 'C'}, {"ctrld", 'D'}, {"ctrlz", 'Z'}, {"ctrll", 'L'}, {"ctrlb", 'B'}}};
    // A control character is its capital letter minus 0x40: 'C' is 0x43, so ctrlc sends 0x03 under
    // the label ^C.
    for (const auto& [id, letter] : controls)
        keys.push_back(sends(id, QStringLiteral("^") + QLatin1Char(letter), QString(QChar(letter - 0x40))));
    const std::array<std::pair<const char*, char>, 24> punctuation{{
        {"pipe", '|'},   {"tilde", '~'},  {"slash", '/'},  {"bslash", '\\'}, {"dash", '-'},
        {"under", '_'},  {"colon", ':'},  {"semi", ';'},   {"eq", '='},      {"star", '*'},
        {"amp", '&'},    {"dollar", '$'}, {"hash", '#'},   {"squote", '\''}, {"dquote", '"'},
        {"btick", '`'},  {"lt", '<'},     {"gt", '>'},     {"lpar", '('},    {"rpar", ')'},
        {"lbrk", '['},   {"rbrk", ']'},   {"lbrc", '{'},    {"rbrc", '}'},
    }};
    for (const auto& [id, c] : punctuation) keys.push_back(character(id, QLatin1Char(c)));
    return keys;
}

}  // namespace

std::span<const BarKey> barKeyLabels() {
    // The vector is static and not changed once built, so pointers into it stay valid until the
    // program ends.
    static const std::vector<BarKey> table = makeTable();
    return table;
}

const BarKey* findBarKey(const QString& id) {
    const std::span<const BarKey> table = barKeyLabels();
    const auto it = std::find_if(table.begin(), table.end(), [&](const BarKey& key) { return key.id == id; });
    return it == table.end() ? nullptr : &*it;
}

std::vector<std::vector<const BarKey*>> barRowsFor(const QStringList& ids, int rows) {
    std::vector<const BarKey*> keys;
    // Ids the table lacks are skipped; a repeated id gives a repeated key.
    for (const QString& id : ids)
        if (const BarKey* key = findBarKey(id)) keys.push_back(key);
    // An empty list ends here too and gives one empty row, not zero rows.
    if (rows <= 1 || keys.size() <= 3) return {keys};
    // Adding 1 before halving gives the odd key to the first row: 7 keys give (7 + 1) / 2 = 4, so
    // the rows hold 4 and 3.
    const auto first = static_cast<std::ptrdiff_t>((keys.size() + 1) / 2);
    return {{keys.begin(), keys.begin() + first}, {keys.begin() + first, keys.end()}};
}

QStringList missingBarKeys(const QStringList& ids) {
    QStringList missing;
    for (const BarKey& key : barKeyLabels())
        if (!ids.contains(key.id)) missing << key.id;
    return missing;
}

QStringList movedBarKey(QStringList ids, int from, int to) {
    if (from < 0 || to < 0 || from >= ids.size() || to >= ids.size()) return ids;
    // The position counts after the entry is taken out: moving 0 to 2 turns a, b, c into b, c, a.
    ids.move(from, to);
    return ids;
}

}  // namespace ostrel
