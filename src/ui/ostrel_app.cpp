#include "ui/ostrel_app.h"

#include <QEvent>
#include <QLocale>

#include "app/app_state.h"
#include "l10n/app_localizations.h"
#include "ui/home/home_page.h"
#include "ui/kit/navigator.h"
#include "ui/theme/app_theme.h"

namespace ostrel {

OstrelApp::OstrelApp(AppState& state, QWidget* parent) : QMainWindow(parent), state_(state) {
    resize(960, 640);
    navigator_ = new Navigator(this);
    setCentralWidget(navigator_);
    applySettings();  // theme and texts before the first page is built
    home_ = new HomePage(state_, navigator_);
    navigator_->addWidget(home_);
    connect(&state_.settings(), &AppSettings::changed, this, [this] {
        applySettings();
        home_->rebuild();
    });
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

}  // namespace ostrel
