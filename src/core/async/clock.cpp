#include "core/async/clock.h"

#include <QTimer>

namespace ostrel {

namespace {

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }

    TimerHandle startTimer(Duration delay, std::function<void()> fn) override {
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, std::move(fn));
        timer->start(delay);
        // deleteLater: the handle may be dropped from inside the timer's own callback.
        return TimerHandle([timer] {
            timer->stop();
            timer->deleteLater();
        });
    }
};

}  // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

}  // namespace ostrel
