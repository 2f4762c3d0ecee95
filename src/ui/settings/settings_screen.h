#pragma once

// The settings page: every preference as a row that changes it at once (there is no "Save"),
// and the ways to the key bar editor, the imported keys, the agent help and the diagnostics.
// It shows the settings again whenever they change, and is built anew when the language
// changes.

#include <QPointer>
#include <functional>

#include "ui/kit/navigator.h"

class QScrollArea;
class QSlider;

namespace ostrel {

class AccentSwatches;
class AppLockTiles;
class AppState;
class DropDown;
class ListTile;
class SegmentedButton;
class SwitchTile;
class TerminalPreview;
class TitleBar;

class SettingsScreen : public Page {
    Q_OBJECT

public:
    // `onDeviceKey` shows the device key dialog (the hosts screen's).
    SettingsScreen(AppState& state, std::function<void()> onDeviceKey, QWidget* parent = nullptr);

    QScrollArea* scrollArea() const { return scroll_; }
    TerminalPreview* preview() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void refresh();
    void rebuildIfLanguageChanged();
    QWidget* section(const QString& heading, QWidget* parent);
    void addTerminalTiles(QWidget* column);
    void addSecurityTiles(QWidget* column);
    void addMoreTiles(QWidget* column);
    void push(QWidget* page);
    void chooseAltScroll();

    AppState& state_;
    std::function<void()> onDeviceKey_;
    QString builtFor_;  // the language the page is built in
    bool rebuildQueued_ = false;
    TitleBar* titleBar_ = nullptr;
    QScrollArea* scroll_ = nullptr;

    // The controls that show a setting.
    QPointer<DropDown> language_;
    QPointer<SegmentedButton> themeMode_;
    QPointer<AccentSwatches> accent_;
    QPointer<ListTile> fontTile_;
    QPointer<QSlider> fontSize_;
    QPointer<DropDown> terminalTheme_;
    QPointer<TerminalPreview> preview_;
    QPointer<SegmentedButton> cursor_;
    QPointer<SwitchTile> keepAwake_;
    QPointer<ListTile> altScroll_;
    QPointer<DropDown> tmuxPrefix_;
    QPointer<SwitchTile> keyBar_;
    QPointer<SwitchTile> push_;
    QPointer<AppLockTiles> lockTiles_;
    QPointer<ListTile> keysTile_;
};

}  // namespace ostrel
