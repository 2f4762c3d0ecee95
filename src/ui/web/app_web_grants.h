#pragma once

// The browser grants for the app's whole run: at start the ones whose time ran out have
// their keys revoked in the background, then one timer ends each grant when its time is up.

#include <QObject>
#include <QPointer>

#include "core/web/web_access.h"

namespace ostrel {

class AppState;

class AppWebGrants : public QObject {
    Q_OBJECT

public:
    explicit AppWebGrants(AppState& state, QObject* parent = nullptr);
    ~AppWebGrants() override;

    WebGrantTimer& timer() { return *timer_; }
    // The one made at start, while it lives.
    static AppWebGrants* running();

private:
    Task<void> start(AppState& state);
    WebGrantTimer* timer_;
};

}  // namespace ostrel
