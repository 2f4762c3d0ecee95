// Ostrel SSH: start-up in a fixed order — toolkit, diagnostics, error hooks, state, window,
// links, taps on notifications.

#include <QElapsedTimer>
#include <QMessageBox>
#include <QSysInfo>
#include <cstdio>
#include <memory>

#include "app/app_state.h"
#include "app/command_line.h"
#include "app/error_hooks.h"
#include "app/link_handler.h"
#include "core/async/background.h"
#include "core/desktop/appimage_integration.h"
#include "core/describe/describe_error.h"
#include "core/diag/diag.h"
#include "l10n/app_localizations.h"
#include "main/quit_on_signals.h"
#include "ui/guarded_application.h"
#include "ui/icon/app_icon.h"
#include "ui/lock/app_lock_actions.h"
#include "ui/lock/lock_gate.h"
#include "ui/ostrel_app.h"
#include "ui/push_taps.h"
#include "ui/updates/updater_start.h"
#include "ui/web/app_web_grants.h"

namespace ostrel {
namespace {

// What lives for the whole run once start-up has finished.
struct Running {
    CommandLine commandLine;
    QElapsedTimer sinceStart;
    std::unique_ptr<AppState> state;
    std::unique_ptr<RunningUpdater> updater;
    std::unique_ptr<OstrelApp> window;
    std::unique_ptr<LinkHandler> links;
    std::unique_ptr<AppWebGrants> webGrants;
};

void openLink(Running* running, const QUrl& link) {
    // The query of a pairing link holds a one-time login key: never log it.
    Diag::write(QStringLiteral("link %1://%2 received").arg(link.scheme(), link.host()));
    if (running->window)
        running->window->hostsScreen()->pairLink(link.toString(QUrl::FullyEncoded)).detach();
}

Task<void> start(Running* running) {
    AppStateOptions options;
    options.dataDir =
        running->commandLine.dataDir.isEmpty() ? defaultDataDir() : running->commandLine.dataDir;
    std::exception_ptr failure;
    try {
        running->state = co_await AppState::load(options);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Diag::write(QStringLiteral("start-up failed: ") + errorMessage(failure));
        QMessageBox box(QMessageBox::Critical, texts().startFailedTitle(), describeError(texts(), failure));
        box.setTextFormat(Qt::PlainText);  // the error may quote a damaged file
        box.exec();
        QCoreApplication::exit(1);
        co_return;
    }

    running->updater = std::make_unique<RunningUpdater>(running->state->settings());
    // Browsers let in earlier: expired ones revoked in the background, the rest timed.
    running->webGrants = std::make_unique<AppWebGrants>(*running->state);
    running->window = std::make_unique<OstrelApp>(*running->state);
    QObject::connect(
        running->window.get(), &OstrelApp::firstFramePainted, running->window.get(), [running] {
            Diag::write(
                QStringLiteral("first frame after %1 ms").arg(running->sinceStart.elapsed()));
        });
    AppState& state = *running->state;
    installLockGate(*running->window, state.settings(), state.pinLock(), appLockReset(state));
    running->window->show();
    // A portable image registers its menu entry and link handler; nothing is awaited.
    AppImageIntegration(AppImageIntegration::Environment::current()).run().detach();

    running->links = std::make_unique<LinkHandler>(
        Clock::system(), [running](const QUrl& link) { openLink(running, link); });
    running->links->handleArguments(running->commandLine.links);
    // A click on a notification shows the server it came from.
    listenForPushTaps(*running->window, state);
}

}  // namespace
}  // namespace ostrel

int main(int argc, char** argv) {
    using namespace ostrel;
    Running running;
    running.sinceStart.start();

    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const auto commandLine = parseCommandLine(arguments);
    if (!commandLine || commandLine->help) {
        std::fprintf(commandLine ? stdout : stderr, "%s\n", kUsage);
        return commandLine ? 0 : 2;
    }
    running.commandLine = *commandLine;
    wipeLinkArguments(running.commandLine, argc, argv);

    GuardedApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrel-ssh"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Ostrel SSH"));
    QGuiApplication::setDesktopFileName(QStringLiteral("ostrel-ssh"));
    QApplication::setWindowIcon(appIcon());

    Diag& diag = Diag::instance();
    diag.setEchoToStderr(running.commandLine.verbose);
    diag.setPlatform(QStringLiteral("linux ") + QSysInfo::prettyProductName());
    diag.log(QStringLiteral("app start"));
    installErrorHooks();
    quitOnTerminationSignals();

    start(&running).detach();
    const int status = QApplication::exec();

    running.window.reset();
    running.webGrants.reset();
    running.updater.reset();
    ioPool().waitForDone();  // let pending writes reach the disk
    running.state.reset();
    return status;
}
