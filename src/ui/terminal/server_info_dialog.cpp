/*
 * Opens a modal dialog with a busy bar at once and fills it from a detached coroutine. The fetch
 * uses a client of its own, closes it first and only then touches the dialog, through guarded
 * pointers, because the user may have closed it meanwhile. The raw numbers become texts and bar
 * fractions in a function without widgets; the layout code only places them.
 */
#include "ui/terminal/server_info_dialog.h"

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/app_state.h"
#include "core/describe/describe_error.h"
#include "core/diag/diag.h"
#include "core/ssh/ssh_client.h"
#include "l10n/app_localizations.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/labels.h"
#include "ui/kit/style.h"

namespace ostrel {

namespace {

// Bytes in one GiB, the unit of the memory and disk texts.
constexpr double kGiB = 1073741824.0;
// QProgressBar takes integers, so a fraction is scaled to these steps: 0.4237 becomes 424.
constexpr int kBarSteps = 1000;

// Infinity and NaN give 0, as NaN cannot be ordered by a clamp nor rounded to a usable step.
double clampUnit(double value) {
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

// `value` must already lie in 0…1. `name` becomes the object name of the text line, and with "Bar"
// appended that of the bar: "infoLoad" and "infoLoadBar".
void addBar(QVBoxLayout* layout, QWidget* parent, const QString& label, const QString& text, double value,
            const char* name) {
    QLabel* line = plainLabel(label + QStringLiteral(" — ") + text, parent, true);
    line->setObjectName(QString::fromLatin1(name));
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(name) + QStringLiteral("Bar"));
    bar->setRange(0, kBarSteps);
    bar->setValue(static_cast<int>(std::lround(value * kBarSteps)));
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    layout->addWidget(line);
    layout->addWidget(bar);
}

void showResult(ModalDialog* dialog, QWidget* spinner, const ServerInfo& info) {
    const AppLocalizations& l10n = texts();
    const ServerInfoLines lines = serverInfoLines(info, l10n);
    auto* column = new QWidget(dialog);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel* hostname = plainLabel(lines.hostname, column, true);
    hostname->setObjectName(QStringLiteral("infoHostname"));
    hostname->setFont(scaledFont(hostname->font(), 1.25, QFont::DemiBold));
    QLabel* os = plainLabel(lines.os, column, true);
    os->setObjectName(QStringLiteral("infoOs"));
    QLabel* uptime = plainLabel(lines.uptime, column, true);
    uptime->setObjectName(QStringLiteral("infoUptime"));
    setStyleRole(uptime, "secondary");
    layout->addWidget(hostname);
    layout->addWidget(os);
    layout->addWidget(uptime);
    layout->addSpacing(8);
    addBar(layout, column, l10n.serverInfoLoad(), lines.load, lines.loadValue, "infoLoad");
    layout->addSpacing(4);
    addBar(layout, column, l10n.serverInfoMemory(), lines.memory, lines.memoryValue, "infoMemory");
    layout->addSpacing(4);
    addBar(layout, column, l10n.serverInfoDisk(), lines.disk, lines.diskValue, "infoDisk");
    // Hidden before the refit, since a layout gives no room to a hidden widget.
    spinner->hide();
    dialog->contentLayout()->addWidget(column);
    dialog->fitToContent();
}

Task<void> fetchInto(QPointer<ModalDialog> dialog, QPointer<QWidget> spinner, AppState* state, HostPtr host) {
    std::shared_ptr<SshClient> client;
    std::exception_ptr failure;
    ServerInfo info;
    try {
        client = co_await state->openClient(host);
        info = co_await fetchServerInfo(client);
    } catch (...) {
        // Kept instead of handled here, so that the close below runs after success and failure
        // alike.
        failure = std::current_exception();
    }
    // Null when opening the client failed. This comes before the dialog check, so a dialog closed
    // early leaves no connection open.
    if (client) client->close();
    if (!dialog || !spinner) co_return;
    if (failure) {
        Diag::write(QStringLiteral("server info failed"), host->id);
        QLabel* error = plainLabel(describeError(texts(), failure), dialog, true);
        error->setObjectName(QStringLiteral("infoError"));
        setStyleRole(error, "error");
        spinner->hide();
        dialog->contentLayout()->addWidget(error);
        dialog->fitToContent();
        co_return;
    }
    showResult(dialog, spinner, info);
}

}  // namespace

ServerInfoLines serverInfoLines(const ServerInfo& info, const AppLocalizations& l10n) {
    ServerInfoLines lines;
    lines.hostname = displayableServerText(info.hostname);
    lines.os = displayableServerText(info.os);
    // A negative uptime counts as 0. 93784 seconds give 1 day, and the remaining 7384 seconds give
    // 2 hours; the minutes are dropped.
    const qint64 uptime = std::max<qint64>(0, info.uptimeSeconds);
    lines.uptime = l10n.serverUptime(uptime / 86400, static_cast<int>((uptime % 86400) / 3600));
    // At least 1, because the load is divided by it: a first load of 1.5 on 4 CPUs fills 0.375 of
    // the bar, and 6.0 is cut to 1.
    const int cpus = std::max(1, info.cpus);
    lines.load = l10n.serverLoad(info.load, cpus);
    lines.loadValue = clampUnit((info.load.isEmpty() ? 0.0 : info.load.first()) / cpus);
    const qint64 memUsed = info.memTotal - info.memAvailable;
    lines.memory = l10n.serverUsage(static_cast<double>(memUsed) / kGiB, static_cast<double>(info.memTotal) / kGiB);
    // A total of 0 would divide by zero, so the bar stays empty. 2 GiB available of 8 gives 1 −
    // 0.25 = 0.75.
    lines.memoryValue =
        info.memTotal > 0 ? clampUnit(1.0 - static_cast<double>(info.memAvailable) / static_cast<double>(info.memTotal))
                          : 0.0;
    lines.disk = l10n.serverUsage(static_cast<double>(info.diskUsed) / kGiB, static_cast<double>(info.diskTotal) / kGiB);
    lines.diskValue =
        info.diskTotal > 0 ? clampUnit(static_cast<double>(info.diskUsed) / static_cast<double>(info.diskTotal)) : 0.0;
    return lines;
}

void showServerInfo(QPointer<QWidget> context, AppState* state, HostPtr host) {
    if (!context) return;
    const AppLocalizations& l10n = texts();
    auto* dialog = new ModalDialog(context, l10n.menuServerInfo());
    dialog->setObjectName(QStringLiteral("serverInfoDialog"));
    dialog->setDialogWidth(420);
    auto* spinner = new QProgressBar(dialog);
    spinner->setObjectName(QStringLiteral("infoSpinner"));
    // An empty range makes QProgressBar show activity without a value.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedHeight(6);
    dialog->contentLayout()->addWidget(spinner);
    dialog->addButton(l10n.closeAction(), QDialog::Accepted)->setDefault(true);
    // Detached, so this function goes on to start the fetch while the dialog is open.
    dialog->run().detach();
    fetchInto(dialog, spinner, state, std::move(host)).detach();
}

}  // namespace ostrel
