/*
 * Lays out a page's top bar, and sends its back button and the platform's back shortcut through
 * one handler to the navigator around it.
 */
#include "ui/kit/title_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>

#include "l10n/app_localizations.h"
#include "ui/kit/labels.h"
#include "ui/kit/navigator.h"
#include "ui/kit/style.h"

namespace ostrel {

TitleBar::TitleBar(const QString& title, bool withBack, QWidget* parent) : QWidget(parent) {
    setFixedHeight(64);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(withBack ? 8 : 20, 8, 12, 8);
    layout->setSpacing(4);
    if (withBack) {
        back_ = new IconButton(IconKind::back, texts().back(), this, Tone::onSurface);
        back_->setObjectName(QStringLiteral("back"));
        layout->addWidget(back_);
        layout->addSpacing(4);
        auto goBack = [this] {
            // The navigator is looked up at each use, because the bar may be built before its page
            // is pushed. Outside a navigator, back does nothing.
            if (Navigator* navigator = Navigator::of(this)) navigator->requestPop().detach();
        };
        connect(back_, &QToolButton::clicked, this, goBack);
        auto* shortcut = new QShortcut(QKeySequence::Back, this);
        connect(shortcut, &QShortcut::activated, this, goBack);
    }
    title_ = plainLabel(title, this);
    title_->setFont(scaledFont(title_->font(), 1.5));
    // The title takes all spare width, which keeps the actions at the right edge.
    layout->addWidget(title_, 1);
    actions_ = new QHBoxLayout;
    actions_->setSpacing(4);
    layout->addLayout(actions_);
}

void TitleBar::setTitle(const QString& title) {
    title_->setText(title);
}

void TitleBar::addAction(QWidget* action) {
    // From here the bar owns the action and deletes it with itself.
    action->setParent(this);
    actions_->addWidget(action);
}

}  // namespace ostrel
