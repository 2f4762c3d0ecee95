/*
 * Builds the settings page and ties its controls to AppSettings in both directions. build()
 * creates the rows section by section, and the handlers of the controls send changes to
 * settings().update(). When the settings or the app state report a change, refresh() copies the
 * current values back into the controls, under signal blockers so that showing a value does not
 * store it again. A change of language needs new texts throughout, so the whole column is then
 * built anew by a queued call. The member pointers refer to the latest column, which is why
 * refresh() must not run before build().
 */
#include "ui/settings/settings_screen.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/app_state.h"
#include "core/updates/desktop_updater.h"
#include "l10n/app_localizations.h"
#include "ui/help/agent_help_screen.h"
#include "ui/kit/containers.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/drop_down.h"
#include "ui/kit/labels.h"
#include "ui/kit/list_tile.h"
#include "ui/kit/segmented_button.h"
#include "ui/kit/switch.h"
#include "ui/kit/title_bar.h"
#include "ui/settings/about_dialog.h"
#include "ui/settings/accent_swatches.h"
#include "ui/settings/app_lock_tiles.h"
#include "ui/settings/diag_screen.h"
#include "ui/settings/keys_screen.h"
#include "ui/settings/settings_choices.h"
#include "ui/settings/settings_icons.h"
#include "ui/settings/terminal_preview.h"
#include "ui/terminal/key_bar_editor.h"
#include "ui/theme/terminal_theme_label.h"
#include "ui/updates/update_tiles.h"

namespace ostrel {

namespace {

constexpr int kMaxContentWidth = 840;
constexpr int kMinFontSize = 9;
constexpr int kMaxFontSize = 22;

using Change = std::function<void(SettingsValues&)>;

// The label is made as a child of the row, and the row as a child of the given parent, so Qt's
// parent chain deletes both and callers keep plain pointers.
ListTile* tile(SettingsIcon icon, const QString& title, const QString& subtitle, QWidget* parent) {
    auto* row = new ListTile(parent);
    row->setLeading(new SettingsIconLabel(icon, row));
    row->setTitle(title);
    row->setSubtitle(subtitle);
    return row;
}

ListTile* tile(IconKind icon, const QString& title, const QString& subtitle, QWidget* parent) {
    auto* row = new ListTile(parent);
    row->setLeading(new SettingsIconLabel(icon, row));
    row->setTitle(title);
    row->setSubtitle(subtitle);
    return row;
}

SwitchTile* switchTile(SettingsIcon icon, const QString& title, const QString& subtitle,
                       QWidget* parent) {
    auto* row = new SwitchTile(title, subtitle, parent);
    row->setLeading(new SettingsIconLabel(icon, row));
    return row;
}

// A row that leads to another page: clickable, with a chevron.
ListTile* linkTile(ListTile* row) {
    row->setClickable(true);
    row->setTrailing(new SettingsIconLabel(SettingsIcon::chevron, row, 20));
    return row;
}

QString keyCountText(std::size_t count) {
    return count == 0 ? QString() : QString::number(count);
}

}  // namespace

SettingsScreen::SettingsScreen(AppState& state, std::function<void()> onDeviceKey,
                               QWidget* parent)
    : Page(parent), state_(state), onDeviceKey_(std::move(onDeviceKey)) {
    setObjectName(QStringLiteral("settings"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    titleBar_ = new TitleBar(texts().settingsTitle(), true, this);
    outer->addWidget(titleBar_);
    scroll_ = plainScrollArea(new QWidget, this);
    scroll_->setObjectName(QStringLiteral("settingsList"));
    outer->addWidget(scroll_, 1);
    // Before the connections, since refresh() uses controls that build() creates.
    build();

    // refresh() comes first and shows the new values at once; a change of language then also
    // queues a rebuild.
    connect(&state_.settings(), &AppSettings::changed, this, [this] {
        refresh();
        rebuildIfLanguageChanged();
    });
    connect(&state_, &AppState::changed, this, &SettingsScreen::refresh);
}

void SettingsScreen::showEvent(QShowEvent* event) {
    Page::showEvent(event);
    refresh();  // back from the keys page, say
}

TerminalPreview* SettingsScreen::preview() const {
    return preview_;
}

void SettingsScreen::rebuildIfLanguageChanged() {
    // Does nothing while the column already has the current language, or while a rebuild is
    // waiting. Two quick changes thus lead to one rebuild, which reads the language in force when
    // it runs.
    if (texts().localeName() == builtFor_ || rebuildQueued_) return;
    // Later: the drop-down that changed the language is still in its signal.
    rebuildQueued_ = true;
    // With the page as context, Qt drops the queued call if the page is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            rebuildQueued_ = false;
            // build() puts in a new column, so the scroll position is read before and set again
            // after it.
            const int scrolled = scroll_->verticalScrollBar()->value();
            build();
            scroll_->verticalScrollBar()->setValue(scrolled);
        },
        Qt::QueuedConnection);
}

QWidget* SettingsScreen::section(const QString& heading, QWidget* parent) {
    auto* label = plainLabel(heading, parent);
    label->setFont(scaledFont(label->font(), 1.0, QFont::DemiBold));
    setStyleRole(label, "primary");
    label->setContentsMargins(16, 20, 16, 6);
    return label;
}

// Makes a complete new column and swaps it for the one on show. Controls are created without their
// values, which the refresh() at the end fills in. The member pointers to controls are overwritten
// along the way, so a pointer to an old control must not be kept across this call.
void SettingsScreen::build() {
    const AppLocalizations& l10n = texts();
    builtFor_ = l10n.localeName();
    titleBar_->setTitle(l10n.settingsTitle());

    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("settingsColumn"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(8, 0, 8, 24);
    layout->setSpacing(0);

    // Appearance
    layout->addWidget(section(l10n.settingsAppearance(), column));

    ListTile* languageTile = tile(SettingsIcon::language, l10n.settingsLanguage(), {}, column);
    language_ = new DropDown(languageTile);
    language_->setObjectName(QStringLiteral("language"));
    language_->addItem(l10n.choiceAuto(), QStringLiteral("system"));
    language_->addItem(l10n.languageEnglish(), QStringLiteral("en"));
    language_->addItem(l10n.languagePolish(), QStringLiteral("pl"));
    // activated comes from a choice by the user, not from setCurrentIndex(). The code is copied
    // into the change because update() is a task that may run on after this handler.
    connect(language_, &QComboBox::activated, this, [this](int index) {
        const QString code = language_->itemData(index).toString();
        state_.settings().update([code](SettingsValues& v) { v.language = code; }).detach();
    });
    languageTile->setTrailing(language_);
    layout->addWidget(languageTile);

    ListTile* themeTile = tile(SettingsIcon::brightness, l10n.settingsTheme(), {}, column);
    themeMode_ = new SegmentedButton(themeTile);
    themeMode_->setObjectName(QStringLiteral("themeMode"));
    // The segment ids are the enum values themselves: the handler casts the id back, and refresh()
    // casts the stored mode to select its segment.
    themeMode_->addSegment(l10n.choiceAuto(), static_cast<int>(ThemeMode::system));
    themeMode_->addSegment(l10n.themeModeLight(), static_cast<int>(ThemeMode::light));
    themeMode_->addSegment(l10n.themeModeDark(), static_cast<int>(ThemeMode::dark));
    themeMode_->setMinimumWidth(300);
    connect(themeMode_, &SegmentedButton::currentChanged, this, [this](int id) {
        const auto mode = static_cast<ThemeMode>(id);
        state_.settings().update([mode](SettingsValues& v) { v.themeMode = mode; }).detach();
    });
    themeTile->setTrailing(themeMode_);
    layout->addWidget(themeTile);

    ListTile* accentTile = tile(SettingsIcon::palette, l10n.settingsAccent(), {}, column);
    accent_ = new AccentSwatches(accentTile);
    accent_->setObjectName(QStringLiteral("accent"));
    connect(accent_, &AccentSwatches::chosen, this, [this](int index) {
        state_.settings().update([index](SettingsValues& v) { v.accent = index; }).detach();
    });
    accentTile->setTrailing(accent_);
    layout->addWidget(accentTile);

    // Terminal
    layout->addWidget(section(l10n.settingsTerminal(), column));
    // The add methods append to the column's layout, so the order of the calls is the order of the
    // rows on the page.
    addTerminalTiles(column);

    // Security
    layout->addWidget(section(l10n.settingsSecurity(), column));
    addSecurityTiles(column);

    // More
    layout->addWidget(section(l10n.settingsMore(), column));
    addMoreTiles(column);
    layout->addStretch(1);

    // setWidget() would delete the old column on the spot. takeWidget() hands over ownership
    // instead, so it can be hidden now and deleted once control is back in the event loop. On the
    // first run it is the empty widget from the constructor.
    QWidget* old = scroll_->takeWidget();
    scroll_->setWidget(centered(column, kMaxContentWidth, nullptr));
    if (old) {
        old->hide();
        old->deleteLater();
    }
    refresh();
}

void SettingsScreen::addTerminalTiles(QWidget* column) {
    const AppLocalizations& l10n = texts();
    // Holds because build() gives the column a QVBoxLayout before calling here.
    auto* layout = static_cast<QVBoxLayout*>(column->layout());

    // The title is left empty, as refresh() writes it with the current size in it.
    fontTile_ = tile(SettingsIcon::textSize, {}, {}, column);
    fontTile_->setObjectName(QStringLiteral("fontSizeTile"));
    fontSize_ = new QSlider(Qt::Horizontal, fontTile_);
    fontSize_->setObjectName(QStringLiteral("fontSize"));
    // Set before the connection below: a new slider is at 0, so the range lifts it to 9 and emits
    // valueChanged, which would otherwise store 9 as the font size.
    fontSize_->setRange(kMinFontSize, kMaxFontSize);
    fontSize_->setSingleStep(1);
    fontSize_->setPageStep(1);
    // Unlike activated on the drop-downs, valueChanged also fires on setValue() from code, hence
    // the blocker in refresh(). While dragging, the values passed are stored as they come.
    connect(fontSize_, &QSlider::valueChanged, this, [this](int points) {
        const double size = points;
        state_.settings().update([size](SettingsValues& v) { v.fontSize = size; }).detach();
    });
    fontTile_->textColumn()->addWidget(fontSize_);
    layout->addWidget(fontTile_);

    ListTile* themeTile = tile(SettingsIcon::colorLens, l10n.settingsColorScheme(), {}, column);
    terminalTheme_ = new DropDown(themeTile);
    terminalTheme_->setObjectName(QStringLiteral("terminalTheme"));
    terminalTheme_->setIconSize(terminalThemeSwatchSize());
    // The id travels as item data, so the handler and refresh() work with it and not with the
    // translated name or the position.
    for (const auto& [id, theme] : terminalThemes())
        terminalTheme_->addItem(QIcon(terminalThemeSwatch(id, devicePixelRatioF())),
                                terminalThemeName(l10n, id), id);
    connect(terminalTheme_, &QComboBox::activated, this, [this](int index) {
        const QString id = terminalTheme_->itemData(index).toString();
        state_.settings().update([id](SettingsValues& v) { v.terminalTheme = id; }).detach();
    });
    themeTile->setTrailing(terminalTheme_);
    layout->addWidget(themeTile);

    auto* previewRow = new QWidget(column);
    auto* previewLayout = new QVBoxLayout(previewRow);
    previewLayout->setContentsMargins(16, 2, 12, 8);
    preview_ = new TerminalPreview(previewRow);
    previewLayout->addWidget(preview_);
    layout->addWidget(previewRow);

    ListTile* cursorTile = tile(SettingsIcon::textFields, l10n.settingsCursor(), {}, column);
    cursor_ = new SegmentedButton(cursorTile);
    cursor_->setObjectName(QStringLiteral("cursor"));
    cursor_->addSegment(QStringLiteral("█"), static_cast<int>(CursorShape::block));
    cursor_->addSegment(QStringLiteral("_"), static_cast<int>(CursorShape::underline));
    cursor_->addSegment(QStringLiteral("|"), static_cast<int>(CursorShape::verticalBar));
    cursor_->setMinimumWidth(200);
    connect(cursor_, &SegmentedButton::currentChanged, this, [this](int id) {
        const auto shape = static_cast<CursorShape>(id);
        state_.settings().update([shape](SettingsValues& v) { v.cursor = shape; }).detach();
    });
    cursorTile->setTrailing(cursor_);
    layout->addWidget(cursorTile);

    keepAwake_ = switchTile(SettingsIcon::light, l10n.keepAwakeTitle(), l10n.keepAwakeSubtitle(), column);
    keepAwake_->setObjectName(QStringLiteral("keepAwake"));
    // The signal comes from the switch inside the tile. toggled fires on setChecked() as well, so
    // refresh() has to silence that inner control and not the tile.
    connect(keepAwake_->control(), &QAbstractButton::toggled, this, [this](bool on) {
        state_.settings().update([on](SettingsValues& v) { v.keepAwake = on; }).detach();
    });
    layout->addWidget(keepAwake_);

    altScroll_ = tile(SettingsIcon::swipe, l10n.altScrollTitle(), {}, column);
    altScroll_->setObjectName(QStringLiteral("altScroll"));
    // The row has no control of its own: a click opens the dialog, and refresh() shows the stored
    // choice in the subtitle.
    altScroll_->setClickable(true);
    connect(altScroll_, &ListTile::clicked, this, [this] { chooseAltScroll(); });
    layout->addWidget(altScroll_);

    ListTile* prefixTile =
        tile(SettingsIcon::command, l10n.tmuxPrefixTitle(), l10n.tmuxPrefixSubtitle(), column);
    tmuxPrefix_ = new DropDown(prefixTile);
    tmuxPrefix_->setObjectName(QStringLiteral("tmuxPrefix"));
    // Added as both text and data, so the lookup by findData() works as it does for the other
    // drop-downs.
    for (const QString& prefix : tmuxPrefixChoices()) tmuxPrefix_->addItem(prefix, prefix);
    connect(tmuxPrefix_, &QComboBox::activated, this, [this](int index) {
        const QString prefix = tmuxPrefix_->itemData(index).toString();
        state_.settings().update([prefix](SettingsValues& v) { v.tmuxPrefix = prefix; }).detach();
    });
    prefixTile->setTrailing(tmuxPrefix_);
    layout->addWidget(prefixTile);

    keyBar_ = new SwitchTile(l10n.keyBarSwitch(), l10n.keyBarSwitchSubtitle(), column);
    keyBar_->setLeadingIcon(IconKind::keyboard);
    keyBar_->setObjectName(QStringLiteral("keyBar"));
    connect(keyBar_->control(), &QAbstractButton::toggled, this, [this](bool on) {
        state_.settings().update([on](SettingsValues& v) { v.keyBar = on; }).detach();
    });
    layout->addWidget(keyBar_);

    ListTile* editor = linkTile(tile(SettingsIcon::spaceBar, l10n.keyBarTitle(), l10n.keyBarTileSubtitle(), column));
    editor->setObjectName(QStringLiteral("keyBarEditorTile"));
    connect(editor, &ListTile::clicked, this, [this] { push(new KeyBarEditor(state_)); });
    layout->addWidget(editor);

    push_ = switchTile(SettingsIcon::bell, l10n.pushTitle(), l10n.pushSubtitle(), column);
    push_->setObjectName(QStringLiteral("push"));
    connect(push_->control(), &QAbstractButton::toggled, this, [this](bool on) {
        state_.settings().update([on](SettingsValues& v) { v.push = on; }).detach();
    });
    layout->addWidget(push_);
}

void SettingsScreen::addSecurityTiles(QWidget* column) {
    const AppLocalizations& l10n = texts();
    auto* layout = static_cast<QVBoxLayout*>(column->layout());

    lockTiles_ = new AppLockTiles(state_, column);
    layout->addWidget(lockTiles_);

    ListTile* deviceKey = tile(IconKind::key, l10n.deviceKeyTitle(), {}, column);
    deviceKey->setObjectName(QStringLiteral("deviceKeyTile"));
    deviceKey->setClickable(true);
    connect(deviceKey, &ListTile::clicked, this, [this] {
        // The callback is optional; without one a click does nothing.
        if (onDeviceKey_) onDeviceKey_();
    });
    layout->addWidget(deviceKey);

    keysTile_ = linkTile(tile(IconKind::key, l10n.importedKeysTitle(), {}, column));
    keysTile_->setObjectName(QStringLiteral("importedKeysTile"));
    connect(keysTile_, &ListTile::clicked, this, [this] { push(new KeysScreen(state_)); });
    layout->addWidget(keysTile_);
}

// The updater is looked up on each build, so the update rows appear in a column made after it came
// into being, at the top of this section.
void SettingsScreen::addMoreTiles(QWidget* column) {
    const AppLocalizations& l10n = texts();
    auto* layout = static_cast<QVBoxLayout*>(column->layout());

    // The updater exists once start-up made it (never in a copy that cannot update itself).
    if (DesktopUpdater* updater = DesktopUpdater::instance())
        for (QWidget* updateTile : updateSettingsTiles(column, state_.settings(), *updater))
            layout->addWidget(updateTile);

    ListTile* help = linkTile(tile(IconKind::help, l10n.agentHelpTitle(), {}, column));
    help->setObjectName(QStringLiteral("agentHelpTile"));
    connect(help, &ListTile::clicked, this, [this] { push(new AgentHelpScreen); });
    layout->addWidget(help);

    ListTile* diag = linkTile(tile(SettingsIcon::diagnostics, l10n.diagTitle(), {}, column));
    diag->setObjectName(QStringLiteral("diagTile"));
    connect(diag, &ListTile::clicked, this, [this] { push(new DiagScreen(state_)); });
    layout->addWidget(diag);

    ListTile* about = tile(IconKind::info, l10n.aboutTile(), {}, column);
    about->setObjectName(QStringLiteral("aboutTile"));
    about->setClickable(true);
    connect(about, &ListTile::clicked, this, [this] { showAboutDialog(this); });
    layout->addWidget(about);
}

// Copies the stored values into the controls. It runs at the end of build(), when the page is
// shown, and on changes of the settings or the app state, so it may run many times over and must
// not store anything itself.
void SettingsScreen::refresh() {
    const AppLocalizations& l10n = texts();
    const AppSettings& settings = state_.settings();
    const SettingsValues& values = settings.values();
    // Shown without writing anything back.
    const QSignalBlocker q1(language_), q2(themeMode_), q3(fontSize_), q4(terminalTheme_),
        q5(cursor_), q6(tmuxPrefix_);
    // findData() gives -1 for an unknown code; max turns that into 0, the automatic choice.
    language_->setCurrentIndex(std::max(0, language_->findData(values.language)));
    themeMode_->setCurrent(static_cast<int>(values.themeMode));
    accent_->setSelected(values.accent);
    // Title and slider show whole points, so 13.5 reads as 14, while the preview below gets the
    // exact size.
    const int points = static_cast<int>(std::lround(values.fontSize));
    fontTile_->setTitle(l10n.settingsFontSize() + QString::number(points));
    // The slider keeps to its range: a stored 30 leaves it at 22, and the blocker stops that from
    // being written back.
    fontSize_->setValue(points);
    // An unknown theme draws as "default", and no entry is chosen.
    terminalTheme_->setCurrentIndex(terminalTheme_->findData(values.terminalTheme));
    preview_->setLook(settings.terminal(), values.fontSize);
    cursor_->setCurrent(static_cast<int>(values.cursor));
    {
        const QSignalBlocker quiet(keepAwake_->control());
        keepAwake_->control()->setChecked(values.keepAwake);
    }
    altScroll_->setSubtitle(altScrollLabel(l10n, values.altScroll) + QStringLiteral(" · ") +
                            l10n.altScrollHint());
    // A prefix not on offer selects index 0, C-b; the stored value stays as it is.
    tmuxPrefix_->setCurrentIndex(std::max(0, tmuxPrefix_->findData(values.tmuxPrefix)));
    {
        const QSignalBlocker quiet(keyBar_->control());
        keyBar_->control()->setChecked(values.keyBar);
    }
    {
        const QSignalBlocker quiet(push_->control());
        push_->control()->setChecked(values.push);
    }
    lockTiles_->refresh();
    // Counted afresh here, which is why AppState::changed is connected to this method too.
    keysTile_->setSubtitle(keyCountText(state_.keys().keys().size()));
}

// Takes over the page. With no Navigator around this screen it is deleted at once, so callers must
// not use the pointer afterwards.
void SettingsScreen::push(QWidget* page) {
    if (Navigator* navigator = Navigator::of(this)) {
        navigator->push(page);
        return;
    }
    delete page;
}

// Shows the choices as radio buttons and stores the one picked. The dialog is set up here, while a
// detached coroutine waits for the answer, so this method does not hold up its caller until the
// user has chosen.
void SettingsScreen::chooseAltScroll() {
    const AppLocalizations& l10n = texts();
    auto* dialog = new ModalDialog(this, l10n.altScrollTitle());
    dialog->setObjectName(QStringLiteral("altScrollDialog"));
    auto* group = new QButtonGroup(dialog);
    const QString current = state_.settings().values().altScroll;
    for (int i = 0; i < altScrollValues().size(); ++i) {
        const QString& value = altScrollValues()[i];
        auto* radio = new QRadioButton(altScrollLabel(l10n, value), dialog);
        radio->setObjectName(QStringLiteral("altScroll_") + value);
        // A stored value that is none of these selects nothing.
        radio->setChecked(value == current);
        group->addButton(radio, i);
        dialog->contentLayout()->addWidget(radio);
    }
    // Choosing closes the dialog; the result is the row's number plus one.
    connect(group, &QButtonGroup::idClicked, dialog, [dialog](int id) { dialog->done(id + 1); });
    // The lambda captures nothing: as a coroutine it outlives the temporary lambda object, and
    // captures would go with that. Parameters are copied into the coroutine frame, so both
    // pointers can still be read after the wait.
    [](AppState* state, ModalDialog* asked) -> Task<void> {
        int chosen = 0;
        try {
            // A BrokenPromise means the wait ended without an answer, so nothing is stored.
            chosen = co_await asked->run();
        } catch (const BrokenPromise&) {
            co_return;
        }
        // A choice gives 1 to 4, and 0 or less stands for none. Picking the third row gives 3, so
        // index 2, tmux, is stored.
        if (chosen <= 0 || chosen > altScrollValues().size()) co_return;
        const QString value = altScrollValues()[chosen - 1];
        Change change = [value](SettingsValues& v) { v.altScroll = value; };
        co_await state->settings().update(std::move(change));
    }(&state_, dialog).detach();
}

}  // namespace ostrel
