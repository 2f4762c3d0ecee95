#pragma once

// ostrel:// links from the command line (and later from the desktop's link receiver). The
// same link arriving twice within 3 seconds is handled once.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

#include "core/async/clock.h"

namespace ostrel {

class LinkHandler {
public:
    using Open = std::function<void(const QUrl&)>;

    LinkHandler(Clock& clock, Open open) : clock_(clock), open_(std::move(open)) {}

    // Passes the link on unless its scheme is not "ostrel" or it repeats the last handled
    // link within 3 seconds. True when it was passed on.
    bool handle(const QUrl& link);
    // Every argument that begins with "ostrel://" and parses as a URI goes to handle().
    void handleArguments(const QStringList& arguments);

private:
    Clock& clock_;
    Open open_;
    QString lastLink_;
    std::optional<Clock::TimePoint> lastTime_;
};

}  // namespace ostrel
