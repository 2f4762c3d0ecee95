#pragma once

// The process-wide diagnostic log: events, sizes and counts, never terminal content, typed
// text, passwords or keys. Keeps the newest 3000 lines; later shipped to the user's own
// server with consent.

#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>

namespace ostrel {

class Diag {
public:
    static constexpr int kMaxLines = 3000;

    static Diag& instance();
    // Shorthand for Diag::instance().log(text).
    static void write(const QString& text) { instance().log(text); }

    void log(const QString& text);
    // "device: <platform>, dropped: <n>", a line break, then every line.
    QString dump() const;

    QStringList lines() const;
    int shipped() const;
    int dropped() const;
    QString platform() const;
    void setPlatform(const QString& platform);
    bool shippingEnabled() const;
    void setShippingEnabled(bool enabled);
    // Also print each new line to stderr (the --verbose option).
    void setEchoToStderr(bool echo);

    // Shipping to the user's server (see diag_shipping.h): the lines not shipped yet, and
    // the accounting once a shipment has ended.
    struct Shipment {
        QString text;   // "[platform] line\n" for each line not shipped yet
        int lineCount;  // number of lines when the shipment started
        int dropped;    // lines dropped from the front when it started
    };
    std::optional<Shipment> beginShipment();
    void endShipment(const Shipment& shipment, bool success);
    bool shipping() const;

    // Back to the state at process start (tests only).
    void resetForTesting();

private:
    Diag() = default;

    mutable std::mutex mutex_;
    QStringList lines_;
    int shipped_ = 0;
    int dropped_ = 0;
    QString platform_ = QStringLiteral("unknown");
    bool shippingEnabled_ = false;
    bool echo_ = false;
    bool shippingNow_ = false;
};

}  // namespace ostrel
