#include "core/diag/diag.h"

#include <QTime>
#include <cstdio>

namespace ostrel {

Diag& Diag::instance() {
    static Diag diag;
    return diag;
}

void Diag::log(const QString& text) {
    const QString line =
        QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) + u' ' + text;
    std::lock_guard lock(mutex_);
    lines_.append(line);
    const int excess = static_cast<int>(lines_.size()) - kMaxLines;
    if (excess > 0) {
        lines_.remove(0, excess);
        shipped_ = std::max(0, shipped_ - excess);
        dropped_ += excess;
    }
    if (echo_) {
        const QByteArray bytes = line.toUtf8();
        std::fprintf(stderr, "%s\n", bytes.constData());
        std::fflush(stderr);
    }
}

QString Diag::dump() const {
    std::lock_guard lock(mutex_);
    return QStringLiteral("device: ") + platform_ + QStringLiteral(", dropped: ") +
           QString::number(dropped_) + u'\n' + lines_.join(u'\n');
}

QStringList Diag::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

int Diag::shipped() const {
    std::lock_guard lock(mutex_);
    return shipped_;
}

int Diag::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

QString Diag::platform() const {
    std::lock_guard lock(mutex_);
    return platform_;
}

void Diag::setPlatform(const QString& platform) {
    std::lock_guard lock(mutex_);
    platform_ = platform;
}

bool Diag::shippingEnabled() const {
    std::lock_guard lock(mutex_);
    return shippingEnabled_;
}

void Diag::setShippingEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    shippingEnabled_ = enabled;
}

void Diag::setEchoToStderr(bool echo) {
    std::lock_guard lock(mutex_);
    echo_ = echo;
}

std::optional<Diag::Shipment> Diag::beginShipment() {
    std::lock_guard lock(mutex_);
    if (!shippingEnabled_ || shippingNow_ || shipped_ >= lines_.size()) return std::nullopt;
    shippingNow_ = true;
    Shipment shipment{QString(), static_cast<int>(lines_.size()), dropped_};
    const QString prefix = u'[' + platform_ + QStringLiteral("] ");
    for (qsizetype i = shipped_; i < lines_.size(); ++i)
        shipment.text += prefix + lines_[i] + u'\n';
    return shipment;
}

void Diag::endShipment(const Shipment& shipment, bool success) {
    std::lock_guard lock(mutex_);
    shippingNow_ = false;
    // Lines logged during the shipment wait for the next one; lines dropped from the front
    // meanwhile moved everything up.
    if (success)
        shipped_ = std::clamp(shipment.lineCount + shipment.dropped - dropped_, 0,
                              static_cast<int>(lines_.size()));
}

bool Diag::shipping() const {
    std::lock_guard lock(mutex_);
    return shippingNow_;
}

void Diag::resetForTesting() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    shipped_ = 0;
    dropped_ = 0;
    platform_ = QStringLiteral("unknown");
    shippingEnabled_ = false;
    shippingNow_ = false;
    echo_ = false;
}

}  // namespace ostrel
