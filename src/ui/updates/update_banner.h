#pragma once

// The banner on the server list that offers a newer version: its label, the updater's status
// below it once something happens, a progress bar while downloading, "Later" and "Download and
// install". It redraws whenever the updater changes and hides itself when there is nothing to
// offer.

#include <QFrame>

class QLabel;
class QProgressBar;
class QPushButton;

namespace ostrel {

class DesktopUpdater;

// The language of the texts in effect, for the update page.
QString currentLanguageCode();

class UpdateBanner : public QFrame {
    Q_OBJECT

public:
    explicit UpdateBanner(DesktopUpdater& updater, QWidget* parent = nullptr);

    // Whether the banner has something to show now.
    bool wanted() const;
    // Texts and visibility again, from the updater and the texts in effect.
    void refresh();

private:
    DesktopUpdater& updater_;
    QString dismissedLabel_;  // the version the user said "Later" to
    QLabel* title_;
    QLabel* status_;
    QProgressBar* progress_;
    QPushButton* later_;
    QPushButton* install_;
};

}  // namespace ostrel
