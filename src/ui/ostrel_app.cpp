/*
 * Builds the main window around a page stack, themes and translates it, and keeps its place
 * between runs. A settings change goes through applySettings and then rebuilds the bottom page.
 * Move and resize events keep the last normal geometry current, and an accepted close writes it
 * out. When the pages need time to answer, the close is refused at first and a second one follows
 * once they agree.
 */
#include "ui/ostrel_app.h"

#include <QCloseEvent>
#include <QEvent>
#include <QLocale>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include "app/app_state.h"
#include "l10n/app_localizations.h"
#include "ui/hosts/hosts_screen.h"
#include "ui/kit/navigator.h"
#include "ui/kit/wheel_guard.h"
#include "ui/terminal/terminal_tabs_screen.h"
#include "ui/theme/app_theme.h"
#include "ui/window_place.h"

namespace ostrel {

OstrelApp::OstrelApp(AppState& state, OpenTerminal openTerminal, QWidget* parent)
    : QMainWindow(parent), state_(state) {
    installWheelGuard();
    resize(960, 640);
    restorePlace();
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
        // Texts and theme are switched first, so the rebuilt page picks up the new ones.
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
    // Checked after the base class has handled the event, so the signal follows the first paint
    // and is sent once.
    if (event->type() == QEvent::Paint && !painted_) {
        painted_ = true;
        Q_EMIT firstFramePainted();
    }
    return handled;
}

void OstrelApp::restorePlace() {
    const std::optional<WindowPlace> saved = readWindowPlace(windowPlacePath(state_.dataDir()));
    if (saved) {
        QList<QRect> areas;
        for (const QScreen* screen : QGuiApplication::screens())
            areas << screen->availableGeometry();
        const QScreen* primary = QGuiApplication::primaryScreen();
        const QRect place =
            fitOnScreens(saved->normal, areas, primary ? primary->availableGeometry() : QRect());
        move(place.topLeft());
        resize(place.size());
        // Added after the move and resize, so that leaving the maximized state has the saved
        // normal geometry to return to.
        if (saved->maximized) setWindowState(windowState() | Qt::WindowMaximized);
    }
    // A starting value for the case where the window closes before a move or resize in the normal
    // state.
    normalPlace_ = QRect(pos(), size());
}

void OstrelApp::rememberNormalPlace() {
    constexpr auto kNotNormal = Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized;
    // Events that arrive while maximized, full screen or minimized are skipped: a 960 by 640
    // window keeps that size here while it fills the screen.
    if (!(windowState() & kNotNormal)) normalPlace_ = QRect(pos(), size());
}

void OstrelApp::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    rememberNormalPlace();
}

void OstrelApp::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    rememberNormalPlace();
}

void OstrelApp::savePlace() {
    WindowPlace place;
    place.normal = normalPlace_;
    place.maximized = isMaximized();
    saveWindowPlace(windowPlacePath(state_.dataDir()), place).detach();
}

void OstrelApp::closeEvent(QCloseEvent* event) {
    // Reached by the second close, after the pages agreed, so they are not asked twice.
    if (closeAgreed_) {
        QMainWindow::closeEvent(event);
        if (event->isAccepted()) savePlace();
        return;
    }
    if (closeAsked_) {
        event->ignore();  // the pages are still being asked
        return;
    }
    Task<bool> asked = navigator_->mayLeaveAll();
    if (asked.isDone()) {
        // Nobody needed to ask: close now.
        if (asked.result()) {
            event->accept();
            savePlace();
        } else {
            event->ignore();
        }
        return;
    }
    event->ignore();
    // The event can't wait for a coroutine, so it is refused now and the task carries on by
    // itself.
    closeWhenPagesAgree(std::move(asked)).detach();
}

Task<void> OstrelApp::closeWhenPagesAgree(Task<bool> asked) {
    QPointer<OstrelApp> self(this);
    closeAsked_ = true;
    const bool agreed = co_await asked;
    // The window may be destroyed during the wait; no member may be touched before this test.
    if (!self) co_return;
    // Cleared on a refusal too, so a later close can ask the pages again.
    closeAsked_ = false;
    if (!agreed) co_return;
    closeAgreed_ = true;
    // A fresh close, outside the event that started the question.
    QTimer::singleShot(0, this, [this] { close(); });
}

}  // namespace ostrel
