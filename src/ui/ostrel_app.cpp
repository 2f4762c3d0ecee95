#include "ui/ostrel_app.h"

#include <QCloseEvent>
#include <QEvent>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include "app/app_state.h"
#include "l10n/app_localizations.h"
#include "ui/hosts/hosts_screen.h"
#include "ui/kit/navigator.h"
#include "ui/kit/wheel_guard.h"
#include "ui/terminal/terminal_tabs_screen.h"
#include "ui/theme/app_theme.h"

namespace ostrel {

OstrelApp::OstrelApp(AppState& state, OpenTerminal openTerminal, QWidget* parent)
    : QMainWindow(parent), state_(state) {
    installWheelGuard();
    resize(960, 640);
    navigator_ = new Navigator(this);
    setCentralWidget(navigator_);
    applySettings();  // theme and texts before the first page is built
    home_ = new HostsScreen(state_, std::move(openTerminal), navigator_);
    navigator_->addWidget(home_);
    if (!home_->hasOpenTerminal()) {
        home_->setOpenTerminal([this](TerminalTarget target) {
            ::ostrel::openTerminal(home_, state_, std::move(target));
        });
    }
    connect(&state_.settings(), &AppSettings::changed, this, [this] {
        applySettings();
        home_->rebuild();
    });
}

void OstrelApp::setOpenTerminal(OpenTerminal openTerminal) {
    home_->setOpenTerminal(std::move(openTerminal));
}

void OstrelApp::applySettings() {
    const AppSettings& settings = state_.settings();
    const QString language =
        resolveLanguage(settings.values().language, QLocale::system().uiLanguages());
    setCurrentTexts(*lookupAppLocalizations(language));
    applyAppTheme(settings);
    setWindowTitle(texts().appTitle());
}

bool OstrelApp::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::Paint && !painted_) {
        painted_ = true;
        Q_EMIT firstFramePainted();
    }
    return handled;
}

void OstrelApp::closeEvent(QCloseEvent* event) {
    if (closeAgreed_) {
        QMainWindow::closeEvent(event);
        return;
    }
    if (closeAsked_) {
        event->ignore();  // the pages are still being asked
        return;
    }
    Task<bool> asked = navigator_->mayLeaveAll();
    if (asked.isDone()) {
        // Nobody needed to ask: close now.
        if (asked.result())
            event->accept();
        else
            event->ignore();
        return;
    }
    event->ignore();
    closeWhenPagesAgree(std::move(asked)).detach();
}

Task<void> OstrelApp::closeWhenPagesAgree(Task<bool> asked) {
    QPointer<OstrelApp> self(this);
    closeAsked_ = true;
    const bool agreed = co_await asked;
    if (!self) co_return;
    closeAsked_ = false;
    if (!agreed) co_return;
    closeAgreed_ = true;
    // A fresh close, outside the event that started the question.
    QTimer::singleShot(0, this, [this] { close(); });
}

}  // namespace ostrel
