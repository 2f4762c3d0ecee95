#pragma once

// Desktop notifications through the freedesktop notification service, reached with gdbus.

#include <QString>
#include <QStringList>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/diag/diag.h"

namespace ostrel {

// The gdbus arguments for one notification. The body may carry markup for the service, so
// text from servers has "&", "<" and ">" escaped there.
QStringList linuxNotifyArgs(const QString& title, const QString& body);

// Shows a notification; gives why the service did not take it within 3 seconds, or an
// empty text when it did.
Task<QString> linuxNotifyFailure(QString title, QString body, QString program = QStringLiteral("gdbus"),
                                 Clock* clock = &Clock::system());

// Shows a notification; true when the service took it within 3 seconds. A gdbus that hangs
// is killed and reaped without ever blocking the UI.
Task<bool> linuxNotify(QString title, QString body, QString program = QStringLiteral("gdbus"),
                       Clock* clock = &Clock::system());

// The desktop's push service: shows notifications while its switch (the "push" setting) is
// on. Desktops have no push relay and cannot tell whether the window is in front.
class PushService {
public:
    // The app's service, which shows notifications with gdbus and logs to Diag::instance().
    static PushService& instance();
    // A service that shows notifications with `program` and logs to `diag`.
    explicit PushService(QString program = QStringLiteral("gdbus"), Diag& diag = Diag::instance())
        : program_(std::move(program)), diag_(diag) {}

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    // Logs "push: show " and the reason when the service did not take it.
    Task<void> showLocal(QString title, QString body);
    std::optional<bool> windowInFront() const { return std::nullopt; }

private:
    bool enabled_ = true;
    QString program_;
    Diag& diag_;
};

}  // namespace ostrel
