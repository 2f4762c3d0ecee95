#pragma once

// The process-wide diagnostic log: events, sizes and counts, never terminal content, typed
// text, passwords or keys. Keeps the newest 3000 lines; later shipped to the user's own
// server with consent.

#include <QString>
#include <QStringList>
#include <mutex>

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
};

}  // namespace ostrel
