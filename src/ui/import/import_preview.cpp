/*
 * Shows the parsed servers as rows with check boxes and delivers the ticked ones through a
 * promise. servers_, saved_ and boxes_ run in parallel: index i is the same server in each, which
 * is how finish() gets from a box back to its server. Toggling a box calls refresh(), which keeps
 * the label and the enabled state of the import button in step with the ticks. The promise is
 * resolved by finish() with the choice or by the destructor with nothing, so a waiting caller gets
 * an answer however the page ends.
 */
#include "ui/import/import_preview.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <algorithm>
#include <QVBoxLayout>

#include "core/files/shown_text.h"
#include "l10n/app_localizations.h"
#include "ui/kit/buttons.h"
#include "ui/kit/containers.h"
#include "ui/kit/labels.h"
#include "ui/kit/list_tile.h"
#include "ui/kit/style.h"
#include "ui/kit/title_bar.h"

namespace ostrel {

namespace {

constexpr int kMaxContentWidth = 960;

// user@host:port, with the local user when the server names none and the port only when
// it is not 22.
QString addressLine(const ImportedServer& server, const QString& localUser) {
    // For example, user "root" on "db" with port 2222 gives "root@db:2222"; no user, local user
    // "ann" and port 22 give "ann@db".
    QString line = server.user.value_or(localUser) + u'@' + server.hostName;
    if (server.port != 22) line += u':' + QString::number(server.port);
    return line;
}

// Passes the text through shownText itself, so callers hand over the raw text of the source. The
// name becomes the object name of the label.
QLabel* secondaryLine(const QString& text, QWidget* parent, const char* name) {
    auto* label = plainLabel(shownText(text), parent, true);
    label->setObjectName(QString::fromLatin1(name));
    setStyleRole(label, "secondary");
    return label;
}

}  // namespace

ImportPreview::ImportPreview(std::vector<ImportedServer> servers, std::vector<bool> saved,
                             QString localUser, QWidget* parent)
    : Page(parent), servers_(std::move(servers)), saved_(std::move(saved)) {
    // The list and the flags have been moved into the members, so from here on just servers_ and
    // saved_ may be read, not the parameters of the same meaning.
    const AppLocalizations& l10n = texts();
    setObjectName(QStringLiteral("importPreview"));
    // Brings the flags to the length of the list, so that saved_[i] is valid for each row below; a
    // server without a flag counts as not saved.
    saved_.resize(servers_.size(), false);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* titleBar = new TitleBar(l10n.importServersTitle(), true, this);
    importButton_ = textButton(l10n.importAction(), titleBar);
    importButton_->setObjectName(QStringLiteral("import"));
    connect(importButton_, &QPushButton::clicked, this, &ImportPreview::finish);
    titleBar->addAction(importButton_);
    outer->addWidget(titleBar);

    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(12, 0, 12, 24);
    layout->setSpacing(0);

    // The note about key files appears when at least one server names an identity file.
    const bool anyKey = std::any_of(servers_.begin(), servers_.end(),
                                    [](const ImportedServer& s) { return s.identityFile.has_value(); });
    if (anyKey) {
        auto* note = new QFrame(column);
        note->setObjectName(QStringLiteral("keysNote"));
        setStyleKind(note, "card");
        auto* noteLayout = new QVBoxLayout(note);
        noteLayout->setContentsMargins(16, 10, 16, 10);
        noteLayout->addWidget(plainLabel(l10n.importKeysNote(), note, true));
        layout->addWidget(note);
        layout->addSpacing(8);
    }

    for (std::size_t i = 0; i < servers_.size(); ++i) {
        const ImportedServer& server = servers_[i];
        auto* row = new ListTile(column);
        row->setObjectName(QStringLiteral("serverRow"));
        auto* box = new QCheckBox(row);
        box->setObjectName(QStringLiteral("pick"));
        box->setAccessibleName(shownText(server.alias));
        // New servers start ticked. Saved ones start unticked and disabled, which keeps them out
        // of the count in refresh() and out of the result of finish().
        box->setChecked(!saved_[i]);
        box->setEnabled(!saved_[i]);
        // One box per server, pushed in list order; skipping a row here would shift the later
        // boxes against servers_.
        boxes_.push_back(box);
        row->setLeading(box);
        row->setTitle(shownText(server.alias));
        row->titleLabel()->setFont(scaledFont(row->titleLabel()->font(), 1.1, QFont::DemiBold));
        row->textColumn()->addWidget(
            secondaryLine(addressLine(server, localUser), row, "addressLine"));
        if (server.jump)
            row->textColumn()->addWidget(secondaryLine(l10n.importVia(*server.jump), row, "jumpLine"));
        if (server.identityFile)
            row->textColumn()->addWidget(secondaryLine(*server.identityFile, row, "keyLine"));
        for (const PortForward& forward : server.forwards)
            row->textColumn()->addWidget(secondaryLine(forward.toString(), row, "forwardLine"));
        if (saved_[i]) {
            auto* savedLine = plainLabel(l10n.alreadySaved(), row);
            savedLine->setObjectName(QStringLiteral("savedLine"));
            setStyleRole(savedLine, "primary");
            row->textColumn()->addWidget(savedLine);
        }
        // The whole row ticks its box, as long as the box may change.
        row->setClickable(!saved_[i]);
        // The box is the context object, so the connection ends with it and the captured pointer
        // is not used after its deletion.
        connect(row, &ListTile::clicked, box, [box] {
            if (box->isEnabled()) box->toggle();
        });
        // Connected after setChecked above, so filling the list does not call refresh() for each
        // row; the single call at the end of the constructor sets the first state.
        connect(box, &QCheckBox::toggled, this, &ImportPreview::refresh);
        layout->addWidget(row);
    }
    // Takes up the spare height, so that a short list stays at the top.
    layout->addStretch(1);
    auto* scroll = plainScrollArea(centered(column, kMaxContentWidth, nullptr), this);
    scroll->setObjectName(QStringLiteral("serverList"));
    outer->addWidget(scroll, 1);
    refresh();
}

// This also runs after finish() has delivered a choice, so the page relies on a second resolve
// leaving the first result in place.
ImportPreview::~ImportPreview() {
    // Left without importing (back, or the window closing).
    promise_.resolve(std::optional<std::vector<ImportedServer>>());
}

// With three boxes ticked the button carries the count 3; with none it falls back to the plain
// label and is disabled, so an empty choice cannot be sent by clicking it.
void ImportPreview::refresh() {
    const AppLocalizations& l10n = texts();
    const auto ticked = std::count_if(boxes_.begin(), boxes_.end(),
                                      [](const QCheckBox* box) { return box->isChecked(); });
    importButton_->setText(ticked > 0 ? l10n.importCount(static_cast<int>(ticked))
                                      : l10n.importAction());
    importButton_->setEnabled(ticked > 0);
}

// Copies the ticked servers in list order. The page is popped just when it is on top, so a call
// while another page covers it does not remove that page.
void ImportPreview::finish() {
    std::vector<ImportedServer> chosen;
    for (std::size_t i = 0; i < servers_.size(); ++i)
        if (boxes_[i]->isChecked()) chosen.push_back(servers_[i]);
    // With nothing ticked the page stays open and the promise unresolved.
    if (chosen.empty()) return;
    // Off the stack first (deleted later): what follows opens dialogs over the list.
    if (Navigator* navigator = Navigator::of(this); navigator && navigator->top() == this)
        navigator->pop();
    promise_.resolve(std::optional(std::move(chosen)));
}

}  // namespace ostrel
