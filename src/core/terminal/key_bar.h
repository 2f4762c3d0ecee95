#pragma once

// The key bar's model: the keys it knows, what each press does, and how the keys chosen in
// the settings are laid out on one or two rows. No widgets, so it is tested on its own.

#include <QString>
#include <QStringList>
#include <Qt>
#include <span>
#include <vector>

namespace ostrel {

enum class BarKeyPress {
    text,         // fixed characters, sent as they are
    terminalKey,  // a key the terminal encodes for its current modes (arrows, paging, F-keys)
    ctrlLatch,    // toggles the Ctrl latch
    altLatch,     // toggles the Alt latch
};

struct BarKey {
    QString id;
    QString label;
    BarKeyPress press = BarKeyPress::text;
    QString text;               // for BarKeyPress::text
    Qt::Key key = Qt::Key_unknown;  // for BarKeyPress::terminalKey
};

// Every key the bar knows, in the order of the editor's "Add key" chips.
std::span<const BarKey> barKeyLabels();
// The key with that id, or nullptr for an id the table does not know.
const BarKey* findBarKey(const QString& id);

// The keys of `ids` that the table knows, in their order, on `rows` rows: two rows (the
// first holding the larger half) only when two are asked for and there are more than 3.
std::vector<std::vector<const BarKey*>> barRowsFor(const QStringList& ids, int rows);

// Ids of the table that `ids` lacks, in table order.
QStringList missingBarKeys(const QStringList& ids);

// `ids` with the entry at `from` moved so that it ends at `to`; out-of-range positions leave
// the list as it is.
QStringList movedBarKey(QStringList ids, int from, int to);

}  // namespace ostrel
