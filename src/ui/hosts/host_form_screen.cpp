/*
 * Builds the server form, keeps its values and writes them into a host record. Text fields and the
 * tmux switch are read straight from their widgets, while the sign-in method, mode, key, jump
 * host, colour theme and tunnels are mirrored in members that the change handlers update before
 * calling refresh(). A snapshot taken at the end of the set-up is what later edits are compared
 * with. Saving runs the checks first, then copies everything into the record and waits for the
 * state to write it. The coroutines hold a QPointer to the form, because the page can be destroyed
 * while they wait for a dialog or for the write.
 */
#include "ui/hosts/host_form_screen.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "core/describe/describe_error.h"
#include "core/terminal/terminal_themes.h"
#include "l10n/app_localizations.h"
#include "ui/help/agent_help_screen.h"
#include "ui/import/import_flows.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/buttons.h"
#include "ui/kit/containers.h"
#include "ui/kit/drop_down.h"
#include "ui/kit/expansion_tile.h"
#include "ui/kit/labels.h"
#include "ui/kit/list_tile.h"
#include "ui/kit/segmented_button.h"
#include "ui/kit/style.h"
#include "ui/kit/switch.h"
#include "ui/kit/text_field.h"
#include "ui/kit/title_bar.h"
#include "ui/theme/terminal_theme_label.h"
#include "ui/tunnels/tunnel_dialog.h"

namespace ostrel {

namespace {

constexpr int kMaxFormWidth = 720;

// Whether following the jump hosts from `from` ever reaches the host `id`. Walks the whole
// chain (not only the five hops a connection uses), so no cycle of any length is offered.
bool chainReaches(const AppState& state, const Host& from, const QString& id) {
    // Guards against a loop among other hosts that does not contain `id`. If B and C jump through
    // each other and A is being edited, the walk from B meets C, B and then C again, and stops
    // there with false instead of running on.
    QSet<QString> seen;
    for (HostPtr next = state.hostById(from.jumpHostId); next;
         next = state.hostById(next->jumpHostId)) {
        // The test comes before the one for repeats. With A edited, B jumping through C and C
        // through A, the walk from B sees C, then A, and returns true, so B is not offered as a
        // jump host for A.
        if (next->id == id) return true;
        if (seen.contains(next->id)) return false;
        seen.insert(next->id);
    }
    return false;
}

// Turns an absent value into an empty text, for labels and for the snapshot, where both mean that
// nothing is set.
QString optionalText(const std::optional<QString>& value) {
    return value.value_or(QString());
}

// Reads the id behind the chosen entry. No selection (index -1) and an entry with an empty id,
// such as the direct connection or the colours from the settings, both come back as nullopt, so
// the record stores no id for them.
std::optional<QString> comboData(const QComboBox* combo) {
    const QString id = combo->currentData().toString();
    if (combo->currentIndex() < 0 || id.isEmpty()) return std::nullopt;
    return id;
}

QLabel* sectionLabel(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    setStyleRole(label, "secondary");
    return label;
}

}  // namespace

// For example "alpha, , beta " gives the two entries "alpha" and "beta", in the order typed, while
// "," gives an empty list, which runChecks() reports as a missing address. Duplicates are kept.
QStringList splitAddresses(const QString& text) {
    QStringList addresses;
    for (const QString& part : text.split(u','))
        if (const QString trimmed = part.trimmed(); !trimmed.isEmpty()) addresses << trimmed;
    return addresses;
}

// The edited host is left out by its own id, because chainReaches() starts at the first jump and
// does not compare the host it is given. A new server has no id that a chain could lead back to,
// so it gets the full list.
std::vector<HostPtr> jumpHostCandidates(const AppState& state, const HostPtr& edited) {
    if (!edited) return state.hosts();
    std::vector<HostPtr> candidates;
    for (const HostPtr& host : state.hosts())
        if (host->id != edited->id && !chainReaches(state, *host, edited->id))
            candidates.push_back(host);
    return candidates;
}

HostFormScreen::HostFormScreen(AppState& state, HostPtr host, QWidget* parent)
    : Page(parent), state_(state), host_(std::move(host)) {
    const AppLocalizations& l10n = texts();
    setObjectName(QStringLiteral("hostForm"));

    // The form's state, from the record or the defaults of a new server.
    method_ = host_ ? host_->auth : AuthMethod::password;
    mode_ = host_ ? host_->mode : SessionMode::plain;
    keyId_ = host_ ? host_->keyId : std::nullopt;
    // A theme id that findTerminalTheme() does not know is dropped here. theme_ then stays empty
    // and the drop-down starts on its first entry, the colours from the settings.
    if (host_ && host_->terminalTheme && findTerminalTheme(*host_->terminalTheme))
        theme_ = host_->terminalTheme;
    if (host_) forwards_ = host_->forwards;
    // Worked out once, for two uses: to decide whether the stored jump host may stay, and to fill
    // the drop-down further down. This way jumpId_, when set, is the id of one of the entries.
    const std::vector<HostPtr> candidates = jumpHostCandidates(state_, host_);
    // A jump host that is gone, or one that would close a cycle, is not kept.
    if (host_ && host_->jumpHostId &&
        std::any_of(candidates.begin(), candidates.end(),
                    [&](const HostPtr& h) { return h->id == *host_->jumpHostId; }))
        jumpId_ = host_->jumpHostId;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    titleBar_ = new TitleBar(host_ ? l10n.editServer() : l10n.newServer(), true, this);
    auto* saveTop = textButton(l10n.save(), titleBar_);
    saveTop->setObjectName(QStringLiteral("save"));
    titleBar_->addAction(saveTop);
    outer->addWidget(titleBar_);

    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 8, 24, 32);
    layout->setSpacing(16);

    name_ = new TextField(l10n.fieldName(), column);
    name_->lineEdit()->setObjectName(QStringLiteral("name"));
    addresses_ = new TextField(l10n.fieldAddresses(), column);
    addresses_->lineEdit()->setObjectName(QStringLiteral("addresses"));
    addresses_->lineEdit()->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    port_ = new TextField(l10n.fieldPort(), column);
    port_->lineEdit()->setObjectName(QStringLiteral("port"));
    port_->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    user_ = new TextField(l10n.fieldUser(), column);
    user_->lineEdit()->setObjectName(QStringLiteral("user"));
    user_->lineEdit()->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    // The fields are filled before their signals are connected, so this does not count as an edit
    // or start the checks.
    if (host_) {
        name_->setText(host_->name);
        // Joined with commas, which is the form splitAddresses() takes apart again on saving.
        addresses_->setText(host_->addresses.join(QStringLiteral(", ")));
        port_->setText(QString::number(host_->port));
        user_->setText(host_->user);
    } else {
        port_->setText(QStringLiteral("22"));
    }
    layout->addWidget(name_);
    layout->addWidget(addresses_);
    layout->addWidget(port_);
    layout->addWidget(user_);

    methodChoice_ = new SegmentedButton(column);
    methodChoice_->setObjectName(QStringLiteral("method"));
    // The enum value serves as the id of each segment. The handler of currentChanged casts it
    // back, so no separate table from segments to methods is needed.
    methodChoice_->addSegment(l10n.authPassword(), static_cast<int>(AuthMethod::password));
    methodChoice_->addSegment(l10n.authDeviceKey(), static_cast<int>(AuthMethod::deviceKey));
    methodChoice_->addSegment(l10n.authKeyFile(), static_cast<int>(AuthMethod::key));
    methodChoice_->setCurrent(static_cast<int>(method_));
    layout->addWidget(methodChoice_);

    // The field starts out empty for an existing record too. save() hands over a password only
    // when something was typed, so an empty field means that no new one was given.
    password_ = new TextField(l10n.passwordTitle(), column);
    password_->lineEdit()->setObjectName(QStringLiteral("password"));
    password_->lineEdit()->setEchoMode(QLineEdit::Password);
    password_->setHelperText(host_ ? l10n.passwordKeep() : l10n.passwordStored());
    layout->addWidget(password_);

    keyRow_ = new QWidget(column);
    auto* keyLayout = new QVBoxLayout(keyRow_);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    keyLayout->setSpacing(4);
    key_ = new DropDown(keyRow_);
    key_->setObjectName(QStringLiteral("key"));
    key_->setPlaceholderText(l10n.noImportedKey());
    for (const ImportedKey& imported : state_.keys().keys())
        key_->addItem(imported.name + QStringLiteral(" (") + imported.type + u')', imported.id);
    // Without a key id nothing is selected (-1) and the placeholder is left to show. The same
    // happens when the stored key is no longer among the imported ones, because findData() then
    // returns -1 as well.
    key_->setCurrentIndex(keyId_ ? key_->findData(*keyId_) : -1);
    keyError_ = plainLabel({}, keyRow_);
    setStyleRole(keyError_, "error");
    keyError_->hide();
    auto* keyLine = new QHBoxLayout;
    keyLine->setSpacing(4);
    keyLine->addWidget(key_, 1);
    auto* importKey = new IconButton(IconKind::key, l10n.importKeyTitle(), keyRow_);
    importKey->setObjectName(QStringLiteral("importKey"));
    connect(importKey, &QToolButton::clicked, this, [this] { importKeyFile().detach(); });
    keyLine->addWidget(importKey);
    keyLayout->addLayout(keyLine);
    keyLayout->addWidget(keyError_);
    layout->addWidget(keyRow_);

    deviceKeyText_ = plainLabel(l10n.deviceKeyHint(), column, true);
    setStyleRole(deviceKeyText_, "secondary");
    layout->addWidget(deviceKeyText_);

    auto* jumpBox = new QWidget(column);
    auto* jumpLayout = new QVBoxLayout(jumpBox);
    jumpLayout->setContentsMargins(0, 0, 0, 0);
    jumpLayout->setSpacing(4);
    jump_ = new DropDown(jumpBox);
    jump_->setObjectName(QStringLiteral("jumpHost"));
    // The entry for a direct connection has to come first: index 0 is chosen below when there is
    // no jump host, and its empty id is what comboData() turns into nullopt.
    jump_->addItem(l10n.jumpDirect(), QString());
    for (const HostPtr& candidate : candidates) jump_->addItem(candidate->name, candidate->id);
    jump_->setCurrentIndex(jumpId_ ? jump_->findData(*jumpId_) : 0);
    auto* jumpHelp = plainLabel(l10n.jumpHostHelp(), jumpBox, true);
    jumpHelp->setFont(scaledFont(jumpHelp->font(), 0.9));
    setStyleRole(jumpHelp, "secondary");
    jumpLayout->addWidget(sectionLabel(l10n.jumpHost(), jumpBox));
    jumpLayout->addWidget(jump_);
    jumpLayout->addWidget(jumpHelp);
    layout->addWidget(jumpBox);

    auto* switches = new QWidget(column);
    auto* switchLayout = new QVBoxLayout(switches);
    switchLayout->setContentsMargins(0, 0, 0, 0);
    switchLayout->setSpacing(0);
    agent_ = new SwitchTile(l10n.agentSwitch(), l10n.agentSwitchSubtitle(), switches);
    agent_->setObjectName(QStringLiteral("agentMode"));
    agent_->control()->setChecked(mode_ == SessionMode::agent);
    auto* help = new IconButton(IconKind::help, l10n.agentHelpLink(), agent_);
    help->setObjectName(QStringLiteral("agentHelp"));
    agent_->addExtra(help);
    tmux_ = new SwitchTile(l10n.tmuxSwitch(), l10n.tmuxSwitchSubtitle(), switches);
    tmux_->setObjectName(QStringLiteral("tmux"));
    tmux_->control()->setChecked(host_ && host_->tmux);
    for (ListTile* tile : {static_cast<ListTile*>(agent_), static_cast<ListTile*>(tmux_)})
        tile->setVerticalPadding(8);
    switchLayout->addWidget(agent_);
    switchLayout->addWidget(tmux_);
    layout->addWidget(switches);

    auto* themeBox = new QWidget(column);
    auto* themeLayout = new QVBoxLayout(themeBox);
    themeLayout->setContentsMargins(0, 0, 0, 0);
    themeLayout->setSpacing(4);
    themeChoice_ = new DropDown(themeBox);
    themeChoice_->setObjectName(QStringLiteral("theme"));
    themeChoice_->setIconSize(terminalThemeSwatchSize());
    // Index 0 with an empty id stands for "no theme of its own", in the same way as the direct
    // entry of the jump host list.
    themeChoice_->addItem(l10n.asInSettings(), QString());
    for (const auto& [id, theme] : terminalThemes())
        themeChoice_->addItem(QIcon(terminalThemeSwatch(id, devicePixelRatioF())),
                              terminalThemeName(l10n, id), id);
    themeChoice_->setCurrentIndex(theme_ ? themeChoice_->findData(*theme_) : 0);
    themeLayout->addWidget(sectionLabel(l10n.terminalColors(), themeBox));
    themeLayout->addWidget(themeChoice_);
    layout->addWidget(themeBox);

    tunnels_ = new ExpansionTile(l10n.tunnelsSection(), l10n.tunnelsSectionSubtitle(), column);
    tunnels_->setObjectName(QStringLiteral("tunnels"));
    tunnels_->header()->setVerticalPadding(10);
    tunnels_->bodyLayout()->setContentsMargins(0, 0, 0, 0);
    auto* forwardList = new QWidget(tunnels_);
    // Only the rows made by fillForwards() go into this inner layout. The tile for adding a tunnel
    // sits beside it in the section's body, so clearing the rows leaves that tile in place.
    forwardRows_ = new QVBoxLayout(forwardList);
    forwardRows_->setContentsMargins(0, 0, 0, 0);
    forwardRows_->setSpacing(0);
    tunnels_->bodyLayout()->addWidget(forwardList);
    auto* addTunnel = new ListTile(tunnels_);
    addTunnel->setObjectName(QStringLiteral("addTunnel"));
    addTunnel->setLeadingIcon(IconKind::plus, Tone::primary);
    addTunnel->setTitle(l10n.addTunnel());
    addTunnel->setClickable(true);
    tunnels_->bodyLayout()->addWidget(addTunnel);
    layout->addWidget(tunnels_);

    trusted_ = new ListTile(column);
    trusted_->setObjectName(QStringLiteral("trustedKey"));
    trusted_->setVerticalPadding(10);
    trusted_->setTitle(l10n.trustedServerKey());
    // The fingerprint on a line of its own in a monospace font (no style role, whose
    // style sheet rule would bring back the page's font).
    auto* fingerprint = plainLabel(host_ ? optionalText(host_->fingerprint) : QString(), trusted_);
    fingerprint->setObjectName(QStringLiteral("fingerprint"));
    fingerprint->setFont(monoFont(12));
    fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    trusted_->textColumn()->addWidget(fingerprint);
    auto* forget = textButton(l10n.forget(), trusted_);
    forget->setObjectName(QStringLiteral("forget"));
    trusted_->setTrailing(forget);
    layout->addWidget(trusted_);

    auto* saveBottom = filledButton(l10n.save(), column);
    saveBottom->setObjectName(QStringLiteral("saveBottom"));
    layout->addWidget(saveBottom, 0, Qt::AlignLeft);
    layout->addStretch(1);

    outer->addWidget(plainScrollArea(centered(column, kMaxFormWidth, nullptr), this), 1);

    // The rows come from forwards_, which was copied from the record above. Changes to tunnels
    // stay in that copy until save() writes it back.
    fillForwards();
    // Taken after every field has its first value and before the signals are connected. A stored
    // jump host or theme that was dropped above is already missing here, so dropping it does not
    // make the form look edited.
    openedAs_ = snapshot();

    // Every edit brings the page up to date.
    auto edited = [this] { refresh(); };
    for (TextField* field : {name_, addresses_, port_, user_, password_})
        connect(field->lineEdit(), &QLineEdit::textChanged, this, edited);
    // The member is updated before refresh(), which reads method_ to decide whether the password,
    // the key row or the device key hint is shown.
    connect(methodChoice_, &SegmentedButton::currentChanged, this, [this](int id) {
        method_ = static_cast<AuthMethod>(id);
        refresh();
    });
    connect(key_, &QComboBox::currentIndexChanged, this, [this] {
        keyId_ = comboData(key_);
        refresh();
    });
    connect(jump_, &QComboBox::currentIndexChanged, this, [this] {
        jumpId_ = comboData(jump_);
        refresh();
    });
    connect(agent_->control(), &Switch::toggled, this, [this](bool on) {
        mode_ = on ? SessionMode::agent : SessionMode::plain;
        refresh();
    });
    // There is no member for tmux: snapshot() and save() read the switch itself, so refreshing is
    // all that is left to do.
    connect(tmux_->control(), &Switch::toggled, this, edited);
    connect(themeChoice_, &QComboBox::currentIndexChanged, this, [this] {
        theme_ = comboData(themeChoice_);
        refresh();
    });
    connect(help, &QToolButton::clicked, this, [this] { openAgentHelp(); });
    connect(addTunnel, &ListTile::clicked, this,
            [this] { editForward(std::nullopt).detach(); });
    // Forgetting changes the record itself at once; the change is written with the next
    // save of the host list, and the next connection asks for trust again.
    connect(forget, &QPushButton::clicked, this, [this] {
        if (host_) host_->fingerprint.reset();
        refresh();
    });
    connect(saveTop, &QPushButton::clicked, this, [this] { save().detach(); });
    connect(saveBottom, &QPushButton::clicked, this, [this] { save().detach(); });
    // Sets which parts are visible at the start. checking_ is still false, so an untouched form
    // shows no errors.
    refresh();
}

// Puts every value the form can change into one text, so that comparing two texts is enough to
// find an edit. Typing a letter and deleting it again gives the same text and so counts as
// unchanged. A new field on the form has to be added here, or leaving would lose it without a
// question.
QString HostFormScreen::snapshot() const {
    QStringList forwards;
    // Each tunnel goes in as its JSON, in list order, so changing a tunnel's stored values, adding
    // one or removing one alters the text.
    for (const PortForward& forward : forwards_)
        forwards << QString::fromStdString(dumpJson(forward.toJson()));
    const QStringList values = {
        name_->text(),
        addresses_->text(),
        port_->text(),
        user_->text(),
        password_->text(),
        enumName(method_),
        enumName(mode_),
        tmux_->control()->isChecked() ? QStringLiteral("true") : QStringLiteral("false"),
        optionalText(keyId_),
        optionalText(jumpId_),
        optionalText(theme_),
        forwards.join(u';'),
        host_ ? optionalText(host_->fingerprint) : QString(),
    };
    return values.join(u'|');
}

bool HostFormScreen::isChanged() const {
    return snapshot() != openedAs_;
}

// Brings the page in line with the members after an edit. Fields that do not fit the chosen method
// or mode are only hidden and keep what was entered, so switching back shows it again.
void HostFormScreen::refresh() {
    password_->setVisible(method_ == AuthMethod::password);
    keyRow_->setVisible(method_ == AuthMethod::key);
    deviceKeyText_->setVisible(method_ == AuthMethod::deviceKey);
    tmux_->setVisible(mode_ == SessionMode::plain);
    trusted_->setVisible(host_ && host_->fingerprint);
    // Set by the first save that fails the checks. From then on each edit checks again, so an
    // error goes away as soon as its field is corrected.
    if (checking_) runChecks();
}

// Sets or clears the error of each checked field in one pass instead of stopping at the first, so
// the user sees all of them together. The result is then read back from the fields' error texts,
// which have to be empty for the form to pass.
bool HostFormScreen::runChecks() {
    const AppLocalizations& l10n = texts();
    // Only commas and blanks give no address at all: that fails like an empty text.
    addresses_->setErrorText(splitAddresses(addresses_->text()).isEmpty() ? l10n.enterAddress()
                                                                          : QString());
    // Text that yields no number and numbers out of range get the same message: 0 and 65536 are
    // refused, 1 and 65535 are accepted.
    const std::optional<int> port = parsePortText(port_->text());
    port_->setErrorText(port && *port >= 1 && *port <= 65535 ? QString() : l10n.portRange());
    user_->setErrorText(user_->text().trimmed().isEmpty() ? l10n.enterUser() : QString());
    // Looks the key up among the imported ones, so an id whose key is gone counts as missing, just
    // like no choice at all. With another method the key is not checked.
    const bool keyMissing = method_ == AuthMethod::key && !state_.keys().byId(keyId_);
    keyError_->setText(keyMissing ? l10n.noImportedKey() : QString());
    keyError_->setVisible(keyMissing);
    setStyleProperty(key_, "error", keyMissing);
    return addresses_->errorText().isEmpty() && port_->errorText().isEmpty() &&
           user_->errorText().isEmpty() && !keyMissing;
}

// Builds all rows anew from forwards_. Each row remembers its index, so this has to run after
// every change to the list. If the middle one of three tunnels is removed, the last moves from
// index 2 to 1, and only a new row knows that.
void HostFormScreen::fillForwards() {
    while (QLayoutItem* item = forwardRows_->takeAt(0)) {
        // Later: the click that got here may come from a button of this row.
        item->widget()->hide();
        item->widget()->deleteLater();
        // takeAt() hands the layout item over to the caller. It is separate from the row widget,
        // so it can be deleted at once while the row waits for the event loop.
        delete item;
    }
    const AppLocalizations& l10n = texts();
    for (int i = 0; i < static_cast<int>(forwards_.size()); ++i) {
        const PortForward& forward = forwards_[static_cast<std::size_t>(i)];
        auto* row = new ListTile;
        row->setObjectName(QStringLiteral("forward"));
        row->setLeadingIcon(IconKind::swap);
        row->setTitle(forward.toString());
        row->titleLabel()->setFont(monoFont(13));
        row->setSubtitle(forward.autoStart ? QString() : l10n.startedByHand());
        auto* remove = new IconButton(IconKind::trash, l10n.deleteAction(), row);
        remove->setObjectName(QStringLiteral("removeForward"));
        row->setTrailing(remove);
        row->setClickable(true);
        connect(row, &ListTile::clicked, this, [this, i] { editForward(i).detach(); });
        // Erases first and rebuilds afterwards, because the new rows take their indexes from the
        // shortened list. The check on `i` ignores an index past the end.
        connect(remove, &QToolButton::clicked, this, [this, i] {
            if (i >= static_cast<int>(forwards_.size())) return;
            forwards_.erase(forwards_.begin() + i);
            fillForwards();
            refresh();
        });
        forwardRows_->addWidget(row);
    }
}

// Asks for a tunnel and puts the answer into the list. An index means that entry is edited;
// without one, or with one past the end, the answer is added as a new tunnel.
Task<void> HostFormScreen::editForward(std::optional<int> index) {
    QPointer<HostFormScreen> self(this);
    std::optional<PortForward> current;
    if (index && *index < static_cast<int>(forwards_.size()))
        current = forwards_[static_cast<std::size_t>(*index)];
    else
        index.reset();
    Task<std::optional<PortForward>> asked = editTunnel(this, current);
    const std::optional<PortForward> edited = co_await asked;
    // An empty answer leaves the list as it was. The form may also have been destroyed during the
    // wait, so from here on members are reached through `self`.
    if (!self || !edited) co_return;
    // The index is tested again because the list may have become shorter while the dialog was
    // open. In that case the edited tunnel is appended instead of being written out of bounds.
    if (index && *index < static_cast<int>(self->forwards_.size()))
        self->forwards_[static_cast<std::size_t>(*index)] = *edited;
    else
        self->forwards_.push_back(*edited);
    self->fillForwards();
    self->refresh();
}

void HostFormScreen::openAgentHelp() {
    if (Navigator* navigator = Navigator::of(this)) navigator->push(new AgentHelpScreen);
}

// Both save buttons lead here. The record is filled only after the checks pass, and the code below
// relies on that: there is at least one address, and the port text parses.
Task<void> HostFormScreen::save() {
    // Drops a second click while the first write is still under way.
    if (saving_) co_return;
    if (!runChecks()) {
        // Switches on checking with each edit. The refresh that follows runs the checks once more
        // and leaves their errors showing.
        checking_ = true;
        refresh();
        co_return;
    }
    QPointer<HostFormScreen> self(this);
    AppState& state = state_;
    const QStringList addresses = splitAddresses(addresses_->text());
    const QString user = user_->text().trimmed();
    HostPtr host = host_;
    if (!host) {
        // One new record however often saving is tried, so a retry adds no second server.
        if (!draft_) draft_ = std::make_shared<Host>(addresses, QString(), user);
        host = draft_;
    }
    // Without a name the server is called by its first address, so "alpha, beta" with an empty
    // name field is saved as "alpha".
    const QString name = name_->text().trimmed();
    host->name = name.isEmpty() ? addresses.first() : name;
    host->addresses = addresses;
    host->port = *parsePortText(port_->text());
    host->user = user;
    host->auth = method_;
    host->mode = mode_;
    host->tmux = tmux_->control()->isChecked();
    // The key id is replaced only when a key file is the chosen method. After a change to another
    // method the record keeps the id it had.
    if (method_ == AuthMethod::key) host->keyId = keyId_;
    host->jumpHostId = jumpId_;
    host->terminalTheme = theme_;
    host->forwards = forwards_;
    // Stays nullopt for an empty field, which lets upsert() tell "nothing typed" from a password.
    // The text is passed on untrimmed, since blanks can be part of a password.
    std::optional<QString> password;
    if (!password_->text().isEmpty()) password = password_->text();

    saving_ = true;
    // The error is only stored in the handler. Whether the form still exists has to be known
    // before saving_ is reset or a message is shown on it.
    std::exception_ptr failure;
    try {
        Task<void> written = state.upsert(host, password);
        co_await written;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // Reset before the outcome is looked at, so that saving can be tried again after a failure.
    saving_ = false;
    if (failure) {
        showSnackBar(this, describeError(texts(), failure));
        co_return;
    }
    // Set before the page is popped: mayLeave() answers true for a saved form, although its fields
    // still differ from the opening snapshot.
    saved_ = true;
    // Pops only when this form is the top page. If another page, such as the agent help, was
    // opened over it during the write, pop() would close that one instead.
    if (Navigator* navigator = Navigator::of(this); navigator && navigator->top() == this)
        navigator->pop();
}

Task<void> HostFormScreen::importKeyFile() {
    QPointer<HostFormScreen> self(this);
    Task<std::optional<ImportedKey>> importing = pickAndImportKey(self.data(), state_);
    const std::optional<ImportedKey> key = co_await importing;
    if (!key || !self) co_return;
    // A key that is already in the list gets no second entry; its existing one is selected
    // instead.
    if (self->key_->findData(key->id) < 0)
        self->key_->addItem(key->name + QStringLiteral(" (") + key->type + u')', key->id);
    // Selecting the entry fires currentIndexChanged, whose handler stores keyId_ and refreshes, so
    // a "no key" error disappears without further work here.
    self->key_->setCurrentIndex(self->key_->findData(key->id));
}

// Answers whether the page may be closed. The flag asking_ covers the wait for the dialog, so a
// second attempt to leave does not open another question on top of the first.
Task<bool> HostFormScreen::mayLeave() {
    if (saved_ || !isChanged()) co_return true;
    if (asking_) co_return false;  // the question is already open; its answer decides
    QPointer<HostFormScreen> self(this);
    const AppLocalizations& l10n = texts();
    asking_ = true;
    Task<bool> asked = askDestructive(this, l10n.discardTitle(), QString(), l10n.keepEditing(),
                                      l10n.discard(), QStringLiteral("discardDialog"));
    const bool discard = co_await asked;
    // The answer may arrive after the form is gone. The flag is then left alone, and the answer is
    // still returned to the caller.
    if (self) self->asking_ = false;
    co_return discard;
}

}  // namespace ostrel
