/*
 * Keeps a bounded in-memory log and hands out the part that a given host has not received yet.
 * log() appends to two parallel lists, the lines and the hosts they concern, which must always be
 * trimmed together. Shipping runs as a pair: beginShipment() takes a snapshot and blocks further
 * shipments until endShipment() is called, which moves the host's mark only on success. One mutex
 * guards all the state.
 */
#include "core/diag/diag.h"

#include <QTime>
#include <algorithm>
#include <cstdio>

namespace ostrel {

namespace {

// Covers the C0 and C1 ranges, DEL, and the Unicode line and paragraph separators, which can also
// break a line.
bool isControl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Line breaks and other control characters as visible escapes: one logged text, one line.
QString escapeControls(const QString& text) {
    // Text without control characters, the usual case, is returned as it is, without a rebuild.
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return isControl(c.unicode()); }))
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (!isControl(code))
            out += c;
        else if (code == u'\n')
            out += QStringLiteral("\\n");
        else if (code == u'\r')
            out += QStringLiteral("\\r");
        else if (code == u'\t')
            out += QStringLiteral("\\t");
        else
            out += QStringLiteral("\\u%1").arg(static_cast<int>(code), 4, 16, QChar(u'0'));
    }
    return out;
}

}  // namespace

Diag& Diag::instance() {
    static Diag diag;
    return diag;
}

void Diag::log(const QString& text, const QString& host) {
    const QString line =
        QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) + u' ' + escapeControls(text);
    std::lock_guard lock(mutex_);
    lines_.append(line);
    hosts_.append(host);
    // Each call adds one line, so at most one is dropped here. dropped_ plus an index in lines_ is
    // thus a line's fixed number since the start.
    const int excess = static_cast<int>(lines_.size()) - kMaxLines;
    if (excess > 0) {
        lines_.remove(0, excess);
        hosts_.remove(0, excess);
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

// Turns a number counted from the start into an index in lines_. With a mark of 3100 and 200
// dropped the index is 2900; with 3200 dropped it would be -100 and becomes 0, the oldest line
// still kept.
int Diag::shippedIndex(const QString& host) const {
    const auto it = shippedUpTo_.find(host);
    const qint64 upTo = it == shippedUpTo_.end() ? 0 : it->second;
    return static_cast<int>(std::clamp<qint64>(upTo - dropped_, 0, lines_.size()));
}

int Diag::shipped(const QString& host) const {
    std::lock_guard lock(mutex_);
    return shippedIndex(host);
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

// Gives nothing when shipping is off, when a shipment to any host is under way, or when there is
// nothing new. A returned shipment must be passed to endShipment(), or no other can start.
std::optional<Diag::Shipment> Diag::beginShipment(const QString& host) {
    std::lock_guard lock(mutex_);
    const int from = shippedIndex(host);
    if (!shippingEnabled_ || shippingNow_ || from >= lines_.size()) return std::nullopt;
    Shipment shipment{QString(), static_cast<int>(lines_.size()), dropped_, host};
    const QString prefix = u'[' + escapeControls(platform_) + QStringLiteral("] ");
    for (qsizetype i = from; i < lines_.size(); ++i)
        if (hosts_[i].isEmpty() || hosts_[i] == host) shipment.text += prefix + lines_[i] + u'\n';
    if (shipment.text.isEmpty()) {
        // Only lines about other hosts: nothing to send, and nothing to send them later.
        shippedUpTo_[host] = qint64{shipment.lineCount} + shipment.dropped;
        return std::nullopt;
    }
    shippingNow_ = true;
    return shipment;
}

// A failed shipment leaves the mark alone, so the same lines are offered again. Example: a start
// with 3000 lines and 50 dropped sets the mark to 3050; if 10 more were dropped meanwhile, the
// next index is 3050 - 60 = 2990.
void Diag::endShipment(const Shipment& shipment, bool success) {
    std::lock_guard lock(mutex_);
    shippingNow_ = false;
    // Lines logged during the shipment wait for the next one; lines dropped from the front
    // meanwhile are accounted for by counting from the start of the process.
    if (success) shippedUpTo_[shipment.host] = qint64{shipment.lineCount} + shipment.dropped;
}

bool Diag::shipping() const {
    std::lock_guard lock(mutex_);
    return shippingNow_;
}

void Diag::resetForTesting() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    hosts_.clear();
    shippedUpTo_.clear();
    dropped_ = 0;
    platform_ = QStringLiteral("unknown");
    shippingEnabled_ = false;
    shippingNow_ = false;
    echo_ = false;
}

}  // namespace ostrel
