/*
 * Runs one shell script on the server through an exec channel and turns its marked sections into a
 * ServerInfo. fetchServerInfo() puts a time limit on collectOutput(), which gathers standard
 * output until the channel closes, and hands the text to parseServerInfo(). The parser reports no
 * errors: a missing or malformed value becomes an empty string, zero or another fallback. It does
 * not call displayableServerText(), so the strings in the result are still the server's own text.
 */
#include "core/serverinfo/server_info.h"

#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <map>

#include "core/async/timeout.h"
#include "core/ssh/ssh_channel.h"
#include "core/ssh/ssh_client.h"
#include "core/ssh/ssh_errors.h"

namespace ostrel {

namespace {

// Byte counts from KiB: anything that would not fit is taken as missing.
constexpr qint64 kMaxKiB = (qint64(1) << 52);

std::optional<qint64> parseKiB(const QString& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 0 || value > kMaxKiB) return std::nullopt;
    // At the limit this is 2^52 * 2^10 = 2^62, which still fits a qint64.
    return value * 1024;
}

double parseDecimal(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

Task<QByteArray> collectOutput(std::shared_ptr<SshClient> client) {
    std::shared_ptr<SshChannel> channel = co_await client->openExec(serverInfoCommand());
    auto out = std::make_shared<QByteArray>();
    Promise<void> finished;
    QObject::connect(channel.get(), &SshChannel::stdoutData, channel.get(), [out](const QByteArray& data) {
        // With 65000 bytes held and 1000 arriving, 536 are kept to reach 65536; later data is
        // still taken but adds nothing.
        out->append(data.left(std::max<qsizetype>(0, kServerInfoMaxOutput - out->size())));
    });
    // Standard error is taken from the channel and dropped.
    QObject::connect(channel.get(), &SshChannel::stderrData, channel.get(), [](const QByteArray&) {});
    QObject::connect(channel.get(), &SshChannel::closed, channel.get(), [finished](const QString& error) {
        if (error.isEmpty())
            finished.resolve();
        else
            finished.reject(SshError(error));
    });
    // The handlers are connected before the start, so no output or close goes unnoticed. The
    // script reads no input, hence the end of file straight away.
    channel->start();
    channel->sendEof();
    co_await finished.task();
    co_return *out;
}

}  // namespace

// No single quote, backslash or "!" in here: the quoting below then means the same to sh,
// bash, fish, csh and tcsh.
QString serverInfoScript() {
    // The commands are joined by semicolons, so one that fails leaves its section empty and the
    // next marker is still printed. os-release is read in a subshell, which keeps its variables
    // out of the rest.
    return QStringLiteral(
        "echo @H; hostname; "
        "echo @O; (. /etc/os-release 2>/dev/null && [ -n \"$PRETTY_NAME\" ] && echo \"$PRETTY_NAME\") || uname -sr; "
        "echo @U; cat /proc/uptime; "
        "echo @L; cat /proc/loadavg; "
        "echo @C; nproc 2>/dev/null || getconf _NPROCESSORS_ONLN; "
        "echo @M; grep -E \"^(MemTotal|MemAvailable):\" /proc/meminfo; "
        "echo @D; df -Pk / | tail -1");
}

QString serverInfoCommand() {
    return QStringLiteral("sh -c ") + shQuote(serverInfoScript());
}

ServerInfo parseServerInfo(const QString& text) {
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    std::map<QString, QStringList> sections;
    QStringList* open = nullptr;
    for (const QString& raw : text.split(lineBreak)) {
        if (raw.size() == 2 && raw[0] == u'@') {
            // Map nodes stay in place when others are inserted, so this pointer remains valid
            // until the next marker replaces it.
            open = &sections[raw];
            open->clear();  // a repeated marker starts the section afresh
            continue;
        }
        const QString line = raw.trimmed();
        // Text before the first marker, such as a greeting from the login shell, belongs to no
        // section and is dropped.
        if (open && !line.isEmpty()) open->append(line);
    }
    auto first = [&](const char* name) -> QString {
        const auto it = sections.find(QString::fromLatin1(name));
        return it == sections.end() || it->second.isEmpty() ? QString() : it->second.first();
    };

    ServerInfo info;
    info.hostname = first("@H");
    info.os = first("@O");
    const double uptime = parseDecimal(first("@U").section(u' ', 0, 0));
    // The range is checked before rounding because llround() has no defined result for values too
    // large for its type. "12345.67 54321.00" gives 12346.
    info.uptimeSeconds = uptime > 0 && uptime < 1e15 ? std::llround(uptime) : 0;
    bool cpusOk = false;
    const int cpus = first("@C").toInt(&cpusOk);
    info.cpus = cpusOk && cpus > 0 ? cpus : 1;
    if (const auto it = sections.find(QStringLiteral("@M")); it != sections.end()) {
        std::optional<qint64> total;
        std::optional<qint64> available;
        for (const QString& line : it->second) {
            const QStringList fields = line.split(blanks, Qt::SkipEmptyParts);
            if (fields.size() < 2) continue;
            // "MemTotal: 16384 kB" splits into three fields, and the second becomes 16777216
            // bytes. The first readable value wins.
            if (!total && line.startsWith(QLatin1String("MemTotal:"))) total = parseKiB(fields[1]);
            if (!available && line.startsWith(QLatin1String("MemAvailable:"))) available = parseKiB(fields[1]);
        }
        info.memTotal = total.value_or(0);
        info.memAvailable = available.value_or(0);
    }
    // "/dev/sda1 1000 400 600 40% /" gives a total of 1024000 bytes and 409600 used.
    const QStringList disk = first("@D").split(blanks, Qt::SkipEmptyParts);
    if (disk.size() > 1) info.diskTotal = parseKiB(disk[1]).value_or(0);
    if (disk.size() > 2) info.diskUsed = parseKiB(disk[2]).value_or(0);
    const QString load = first("@L");
    if (load.isEmpty()) {
        // A single zero keeps the list from ever being empty; otherwise it holds one to three
        // averages.
        info.load = {0.0};
    } else {
        const QStringList fields = load.split(u' ', Qt::SkipEmptyParts);
        for (int i = 0; i < std::min<qsizetype>(3, fields.size()); ++i) info.load << parseDecimal(fields[i]);
    }
    return info;
}

Task<ServerInfo> fetchServerInfo(std::shared_ptr<SshClient> client, Clock& clock) {
    Task<QByteArray> running = collectOutput(std::move(client));
    const QByteArray out =
        co_await withTimeout(std::move(running), clock, kServerInfoTimeLimit, QStringLiteral("server info"));
    co_return parseServerInfo(QString::fromUtf8(out));
}

QString displayableServerText(const QString& text, int maxLength) {
    QString shown;
    // Walking code points rather than UTF-16 units keeps surrogate pairs whole. Dropped
    // characters, line breaks and tabs among them, do not count towards the length.
    for (const char32_t c : text.toUcs4()) {
        const bool dropped = c < 32 || c == 127 || (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E ||
                             c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
                             c == 0x2028 || c == 0x2029 || c == 0xFEFF;
        if (dropped) continue;
        if (shown.size() >= maxLength) break;
        shown.append(QString::fromUcs4(&c, 1));
    }
    return shown.trimmed();
}

}  // namespace ostrel
