#pragma once

// The process-wide diagnostic log: events, sizes and counts, never terminal content, typed
// text, passwords or keys. Keeps the newest 3000 lines; later shipped to the user's own
// server with consent.
//
// A line may be about one host (its sessions, its connections): such a line is shipped to
// that host only, so one server never learns another's addresses or session ids. Control
// characters in a logged text are escaped, so every line stays one line: text a server
// sent (an error message, a session id) cannot forge lines in the log or in what is shipped.

#include <QString>
#include <QStringList>
#include <map>
#include <mutex>
#include <optional>

namespace ostrel {

class Diag {
public:
    static constexpr int kMaxLines = 3000;

    // The process-wide log, which the app writes to. A class that logs may take a Diag of
    // its own (tests give it one) and defaults to this one.
    static Diag& instance();
    Diag() = default;
    Diag(const Diag&) = delete;
    Diag& operator=(const Diag&) = delete;

    // Shorthand for Diag::instance().log(text).
    static void write(const QString& text) { instance().log(text); }
    static void write(const QString& text, const QString& host) { instance().log(text, host); }

    // `host` is the id of the host the line is about, or empty for a line about no host.
    void log(const QString& text, const QString& host = {});
    // "device: <platform>, dropped: <n>", a line break, then every line.
    QString dump() const;

    QStringList lines() const;
    // Index of the first line not yet shipped to `host` (empty: shipments for no host).
    int shipped(const QString& host = {}) const;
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
        QString host;   // whom it goes to
    };
    // The lines not shipped yet to `host` that are about it or about no host.
    std::optional<Shipment> beginShipment(const QString& host = {});
    void endShipment(const Shipment& shipment, bool success);
    bool shipping() const;

    // Back to the state at process start (tests only).
    void resetForTesting();

private:
    int shippedIndex(const QString& host) const;  // with mutex_ held

    mutable std::mutex mutex_;
    QStringList lines_;
    QStringList hosts_;  // beside each line: the host it is about, or empty
    // For each host shipped to: the number of the first line not shipped yet, counted from
    // the start of the process (so lines dropped from the front do not move it).
    std::map<QString, qint64> shippedUpTo_;
    int dropped_ = 0;
    QString platform_ = QStringLiteral("unknown");
    bool shippingEnabled_ = false;
    bool echo_ = false;
    bool shippingNow_ = false;
};

}  // namespace ostrel
