#pragma once

// "Browsers": the browsers let in from this device, each until its time, with a way to end
// one at once. Opening the list drops expired grants and asks the relay which it still holds.

#include <QLabel>
#include <QSet>
#include <optional>
#include <vector>

#include "core/async/task.h"
#include "core/web/web_grant.h"
#include "ui/kit/navigator.h"

class QVBoxLayout;

namespace ostrel {

class AppState;
class BusyIndicator;

// An eye for a browser that may only watch, a globe for one that may type; drawn the kit's
// way and redrawn when the theme changes.
class BrowserIconLabel : public QLabel {
public:
    BrowserIconLabel(bool viewOnly, int size, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    bool viewOnly_;
    int size_;
};

class BrowsersScreen : public Page {
    Q_OBJECT

public:
    explicit BrowsersScreen(AppState& state, QWidget* parent = nullptr);

    bool isLoading() const { return !grants_; }
    // The relay is being asked about the grants (after the first load).
    bool isSweeping() const { return sweeping_; }
    const std::vector<WebGrant>& grants() const;
    // The address of the browser client, shown when no browser is let in.
    static QString browserClientAddress();

protected:
    void changeEvent(QEvent* event) override;

private:
    Task<void> load(bool sweep);
    Task<void> end(WebGrant grant);
    void show(std::vector<WebGrant> grants);
    void rebuild();
    QWidget* row(const WebGrant& grant);
    void openBridge(const WebGrant& grant);

    AppState& state_;
    std::optional<std::vector<WebGrant>> grants_;
    QSet<QString> ending_;  // boxes of the grants being ended
    bool sweeping_ = false;
    bool unreachable_ = false;
    int loads_ = 0;  // a later load's list wins over an earlier one's

    BusyIndicator* loading_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* empty_ = nullptr;
    QWidget* rowsBox_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
};

}  // namespace ostrel
