/*
 * Shows the diagnostic log as read-only text, with a switch for sending it and a button to copy
 * it. The text is filled once, when the page is built, while the switch follows the settings: a
 * toggle writes the setting, and each change of the settings calls refresh().
 */
#include "ui/settings/diag_screen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "app/app_state.h"
#include "core/diag/diag.h"
#include "core/files/shown_text.h"
#include "l10n/app_localizations.h"
#include "ui/kit/buttons.h"
#include "ui/kit/containers.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/style.h"
#include "ui/kit/switch.h"
#include "ui/kit/title_bar.h"

namespace ostrel {

namespace {

constexpr int kMaxContentWidth = 840;
constexpr qreal kLineFontSize = 11;

}  // namespace

// A null log means the shared instance. The page keeps only a reference, so a log passed in must
// outlive it.
DiagScreen::DiagScreen(AppState& state, QWidget* parent, Diag* log)
    : Page(parent), state_(state), log_(log ? *log : Diag::instance()) {
    const AppLocalizations& l10n = texts();
    setObjectName(QStringLiteral("diagnostics"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* bar = new TitleBar(l10n.diagTitle(), true, this);
    auto* copy = new IconButton(IconKind::copy, l10n.copyAction(), bar);
    copy->setObjectName(QStringLiteral("copyLog"));
    connect(copy, &QToolButton::clicked, this, [this] {
        // Reads the log at the click, so the copy can hold lines that were added after the page
        // was filled.
        QGuiApplication::clipboard()->setText(log_.dump());
        showSnackBar(this, texts().copied());
    });
    bar->addAction(copy);
    outer->addWidget(bar);

    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(8, 0, 8, 8);
    layout->setSpacing(8);
    shipping_ = new SwitchTile(l10n.diagShippingTitle(), l10n.diagShippingSubtitle(), column);
    shipping_->setObjectName(QStringLiteral("diagShipping"));
    connect(shipping_->control(), &QAbstractButton::toggled, this, [this](bool on) {
        // toggled also fires for changes made in code, which is why refresh() has to block it.
        state_.settings().update([on](SettingsValues& v) { v.diagShipping = on; }).detach();
    });
    layout->addWidget(shipping_);

    lines_ = new QPlainTextEdit(column);
    lines_->setObjectName(QStringLiteral("diagLines"));
    lines_->setReadOnly(true);
    lines_->setFrameShape(QFrame::NoFrame);
    lines_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    lines_->setFont(monoFont(kLineFontSize));
    setStyleKind(lines_, "plain");
    // As they are now, newest first; escapes keep server text from reordering a line.
    QStringList newestFirst = log_.lines();
    std::reverse(newestFirst.begin(), newestFirst.end());
    // Each line is escaped before the join, so the line breaks added below stay real breaks.
    for (QString& line : newestFirst) line = shownText(line);
    lines_->setPlainText(newestFirst.join(u'\n'));
    layout->addWidget(lines_, 1);
    outer->addWidget(centered(column, kMaxContentWidth, this), 1);

    connect(&state_.settings(), &AppSettings::changed, this, &DiagScreen::refresh);
    // Sets the switch for the first time; later calls come from the connection above.
    refresh();
}

void DiagScreen::refresh() {
    // Without this, setChecked() would emit toggled and write back to the settings the value just
    // read from them.
    const QSignalBlocker quiet(shipping_->control());
    shipping_->control()->setChecked(state_.settings().values().diagShipping);
}

}  // namespace ostrel
