/*
 * Lists a host's port forwards with live states and switches, and adds new ones through the tunnel
 * dialog. showTunnels puts a TunnelsList into a bottom sheet and waits for it to close; the "add"
 * entry leads on to addTunnel, which extends the host's list, saves it and may start the forward.
 * The list keeps no state per row: when the runner reports a change it discards its rows and reads
 * the host's forwards and their status afresh. The all-interfaces functions ask for permission and
 * store the answer on matching forwards.
 */
#include "ui/tunnels/tunnels_sheet.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "core/tunnels/tunnel_runner.h"
#include "l10n/app_localizations.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/icons.h"
#include "ui/kit/list_tile.h"
#include "ui/kit/style.h"
#include "ui/kit/switch.h"
#include "ui/tunnels/tunnel_dialog.h"

namespace ostrel {

namespace {

constexpr int kIconSize = 24;

// The path is laid out in a 24 by 24 square. At a ratio of 2 the pixmap has 48 by 48 device
// pixels, and because the ratio is set before the painter opens, the same coordinates still fill
// it, only sharper.
QPixmap checkMark(const QColor& color, qreal ratio) {
    QPixmap pixmap(QSize(kIconSize, kIconSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    path.moveTo(5, 12.5);
    path.lineTo(10, 17.5);
    path.lineTo(19.5, 7);
    painter.drawPath(path);
    return pixmap;
}

QLabel* stateIcon(const TunnelStatus& status, QWidget* parent) {
    auto* label = new QLabel(parent);
    const qreal ratio = parent->devicePixelRatioF();
    switch (status.state) {
        case TunnelState::active:
            label->setPixmap(checkMark(toneColor(Tone::success), ratio));
            break;
        case TunnelState::portBusy:
        case TunnelState::error:
            label->setPixmap(iconPixmap(IconKind::warning, kIconSize, toneColor(Tone::error), ratio));
            break;
        // Stopped, starting and reconnecting share this neutral icon; the row's subtitle tells
        // them apart.
        default:
            label->setPixmap(iconPixmap(IconKind::swap, kIconSize, toneColor(Tone::onSurfaceVariant), ratio));
    }
    label->setFixedSize(kIconSize, kIconSize);
    return label;
}

// The rows of the sheet, rebuilt whenever the runner reports a change.
class TunnelsList : public QWidget {
public:
    TunnelsList(HostPtr host, std::shared_ptr<TunnelRunner> runner, QWidget* parent)
        : QWidget(parent), host_(std::move(host)), runner_(std::move(runner)) {
        setObjectName(QStringLiteral("tunnelsList"));
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
        // With this widget as receiver, Qt drops the connection when the list is destroyed, even
        // if the runner lives on in other hands.
        connect(runner_.get(), &TunnelRunner::changed, this, &TunnelsList::rebuild);
        rebuild();
    }

protected:
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        // The state icons are drawn in the theme's colours.
        if (event->type() == QEvent::PaletteChange) rebuild();
    }

private:
    void rebuild() {
        const AppLocalizations& l10n = texts();
        // takeAt() hands over the layout item but not its widget, so the two are disposed of
        // separately. The widget goes through deleteLater() because a rebuild may be set off by a
        // click on a switch in that very row, whose handler is still running.
        while (QLayoutItem* item = layout_->takeAt(0)) {
            if (item->widget()) item->widget()->deleteLater();
            delete item;
        }
        if (host_->forwards.empty()) {
            auto* empty = new QLabel(l10n.tunnelsEmpty(), this);
            empty->setObjectName(QStringLiteral("tunnelsEmpty"));
            setStyleRole(empty, "secondary");
            empty->setContentsMargins(24, 8, 24, 8);
            layout_->addWidget(empty);
        }
        int index = 0;
        for (const PortForward& forward : host_->forwards) layout_->addWidget(rowFor(forward, index++));
    }

    // The index only makes the object name unique, starting at "tunnel0"; status and switch are
    // looked up by the forward itself.
    ListTile* rowFor(const PortForward& forward, int index) {
        const TunnelStatus status = runner_->status(forward);
        auto* tile = new ListTile(this);
        tile->setObjectName(QStringLiteral("tunnel%1").arg(index));
        tile->setLeading(stateIcon(status, tile));
        tile->setTitle(forward.toString());
        tile->titleLabel()->setFont(monoFont(14));
        tile->setSubtitle(tunnelStateText(texts(), status));
        QLabel* subtitle = tile->subtitleLabel();
        // An error message can be long. With a line spacing of 20 the subtitle stops at 60 pixels,
        // or three lines.
        subtitle->setMaximumHeight(subtitle->fontMetrics().lineSpacing() * 3);
        auto* control = new Switch(tile);
        control->setChecked(runner_->isRunning(forward));
        // Locked while a start is under way, so that it cannot be clicked again before the outcome
        // is known.
        control->setEnabled(status.state != TunnelState::starting);
        // `forward` is captured by value: a reference into host_->forwards would dangle once
        // push_back() moves the vector's storage. The calls are detached, and their outcome comes
        // back through the runner's changed signal and a rebuild.
        connect(control, &Switch::clicked, this, [this, forward](bool on) {
            if (on) runner_->start(forward).detach();
            else runner_->stop(forward).detach();
        });
        tile->setTrailing(control);
        return tile;
    }

    HostPtr host_;
    std::shared_ptr<TunnelRunner> runner_;
    QVBoxLayout* layout_;
};

Task<void> addTunnel(QPointer<QWidget> context, AppState& state, HostPtr host,
                     std::shared_ptr<TunnelRunner> runner) {
    const std::optional<PortForward> added = co_await editTunnel(context, std::nullopt);
    if (!added) co_return;
    // Added before persist() is called, so that the saved state includes it.
    host->forwards.push_back(*added);
    // The task is kept and awaited at the end, so this coroutine does not finish before the save
    // does, whether or not the forward is started in between.
    Task<void> saving = state.persist();
    if (added->autoStart) co_await runner->start(*added);
    co_await saving;
}

}  // namespace

QString tunnelStateText(const AppLocalizations& l10n, const TunnelStatus& status) {
    switch (status.state) {
        case TunnelState::stopped: return l10n.tunnelStopped();
        case TunnelState::starting: return l10n.tunnelStarting();
        case TunnelState::active: return l10n.tunnelActive();
        case TunnelState::portBusy: return l10n.tunnelPortBusy();
        case TunnelState::error: return l10n.tunnelError(status.message);
        case TunnelState::reconnecting: return l10n.tunnelReconnecting();
    }
    // Reached only by a value outside the listed states. Leaving out a default case lets compilers
    // warn when a new state has no text.
    return {};
}

Task<void> showTunnels(QPointer<QWidget> context, AppState& state, HostPtr host,
                       std::shared_ptr<TunnelRunner> runner) {
    const AppLocalizations& l10n = texts();
    auto* sheet = new BottomSheet(context);
    sheet->setObjectName(QStringLiteral("tunnelsSheet"));
    auto* title = new QLabel(l10n.tunnelsSheetTitle(), sheet);
    title->setObjectName(QStringLiteral("tunnelsTitle"));
    title->setFont(scaledFont(title->font(), 1.3, QFont::DemiBold));
    title->setContentsMargins(24, 4, 24, 8);
    sheet->contentLayout()->addWidget(title);
    sheet->contentLayout()->addWidget(new TunnelsList(host, runner, sheet));
    ListTile* add = sheet->addEntry(IconKind::plus, l10n.addTunnel(), QString(), QStringLiteral("add"));
    add->setObjectName(QStringLiteral("addTunnel"));
    std::optional<QString> choice;
    try {
        choice = co_await sheet->run();
    } catch (const BrokenPromise&) {
        // A sheet that goes away without delivering a choice ends the flow here, and no dialog
        // follows.
        co_return;
    }
    // "Add tunnel" closes the sheet like every entry; the dialog opens over the screen.
    if (choice == QStringLiteral("add") && context) co_await addTunnel(context, state, host, runner);
}

Task<bool> askAllInterfaces(QPointer<QWidget> context) {
    const AppLocalizations& l10n = texts();
    co_return co_await askConfirm(context, l10n.listenAll(), l10n.listenAllWarning(), l10n.cancel(), l10n.ok(),
                                  QStringLiteral("listenAllConfirm"));
}

// Finds the forward by kind, ports, host and `all`, not by address, so a copy works as the
// argument. autoStart is not compared, and duplicates are all updated. Entries that already hold
// the answer are skipped, so giving the same answer twice saves only once.
void rememberAllInterfaces(AppState& state, HostPtr host, const PortForward& forward, bool allowed) {
    bool changed = false;
    for (PortForward& saved : host->forwards) {
        if (saved.kind == forward.kind && saved.l == forward.l && saved.h == forward.h && saved.r == forward.r &&
            saved.all == forward.all && saved.allOk != allowed) {
            saved.allOk = allowed;
            changed = true;
        }
    }
    if (changed) state.persist().detach();
}

}  // namespace ostrel
