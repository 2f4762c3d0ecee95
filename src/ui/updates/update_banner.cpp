/*
 * Shows the updater's state as a card with a title, a status line, a progress bar and two buttons.
 * The updater's changed signal and the "Later" button both end in refresh(), which asks wanted()
 * whether to show anything and only then reads the manifest. "Later" remembers the version's label
 * in this widget alone, so that version stays hidden for the banner's lifetime while one with
 * another label brings it back.
 */
#include "ui/updates/update_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "core/updates/desktop_updater.h"
#include "l10n/app_localizations.h"
#include "ui/kit/buttons.h"
#include "ui/kit/labels.h"
#include "ui/kit/style.h"
#include "ui/updates/update_icons.h"
#include "ui/updates/update_texts.h"

namespace ostrel {

// Compares addresses, not contents, so it relies on polishTexts() returning the same object each
// time. Whatever else is in effect reports "en".
QString currentLanguageCode() {
    return &texts() == &polishTexts() ? QStringLiteral("pl") : QStringLiteral("en");
}

// The updater is held by reference and has to outlive the banner.
UpdateBanner::UpdateBanner(DesktopUpdater& updater, QWidget* parent)
    : QFrame(parent), updater_(updater) {
    setObjectName(QStringLiteral("updateBanner"));
    setStyleKind(this, "card");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(16);
    row->addWidget(new UpdateIconLabel(UpdateIcon::update, 24, Tone::primary, this), 0,
                   Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    title_ = plainLabel({}, this, true);
    title_->setObjectName(QStringLiteral("updateTitle"));
    title_->setFont(scaledFont(title_->font(), 1.0, QFont::DemiBold));
    status_ = plainLabel({}, this, true);
    status_->setObjectName(QStringLiteral("updateStatus"));
    setStyleRole(status_, "secondary");
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("updateProgress"));
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    column->addWidget(title_);
    column->addWidget(status_);
    column->addWidget(progress_);
    row->addLayout(column, 1);

    later_ = textButton({}, this);
    later_->setObjectName(QStringLiteral("updateLater"));
    install_ = filledButton({}, this);
    install_->setObjectName(QStringLiteral("updateInstall"));
    row->addWidget(later_, 0, Qt::AlignVCenter);
    row->addWidget(install_, 0, Qt::AlignVCenter);

    connect(later_, &QPushButton::clicked, this, [this] {
        // The manifest may have gone since the banner was last drawn, hence the test before
        // reading its label.
        if (updater_.manifest()) dismissedLabel_ = updater_.manifest()->label();
        refresh();
    });
    connect(install_, &QPushButton::clicked, this,
            [this] { updater_.install(currentLanguageCode()).detach(); });
    connect(&updater_, &DesktopUpdater::changed, this, &UpdateBanner::refresh);
    refresh();
}

// The manifest is tested first because the next line dereferences it. States not listed, such as
// those without an offer, keep the banner hidden.
bool UpdateBanner::wanted() const {
    if (!updater_.enabled() || !updater_.manifest()) return false;
    if (updater_.manifest()->label() == dismissedLabel_) return false;
    switch (updater_.status()) {
        case UpdateStatus::available:
        case UpdateStatus::downloading:
        case UpdateStatus::installing:
        case UpdateStatus::opened:
        case UpdateStatus::failed: return true;
        default: return false;
    }
}

void UpdateBanner::refresh() {
    const bool show = wanted();
    setVisible(show);
    // A hidden banner keeps its old texts; leaving here also guarantees a manifest for the lines
    // below.
    if (!show) return;
    const AppLocalizations& l10n = ostrel::texts();
    const UpdateStatus status = updater_.status();
    title_->setText(l10n.updateAvailable(updater_.manifest()->label()));
    status_->setText(updateStatusText(l10n, updater_));
    status_->setVisible(status != UpdateStatus::available);
    setStyleRole(status_, status == UpdateStatus::failed ? "error" : "secondary");
    progress_->setVisible(status == UpdateStatus::downloading);
    // Scales a fraction to the bar's range of 0 to 1000, so 0.375 becomes 375.
    progress_->setValue(int(std::lround(updater_.progress() * 1000)));
    later_->setText(l10n.updateLater());
    install_->setText(l10n.updateDownloadInstall());
    // Both buttons are locked while the updater is busy, so an install cannot be started twice or
    // dismissed midway.
    later_->setEnabled(!updater_.busy());
    install_->setEnabled(!updater_.busy());
}

}  // namespace ostrel
