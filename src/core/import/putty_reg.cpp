/*
 * Turns a registry export of PuTTY's sessions into servers to import. decodeRegFile makes text of
 * the bytes, and parsePuttyReg first collects the values of every session, then converts them one
 * by one with serverOf; the two passes are needed because a later section may replace an earlier
 * one of the same name. Values keep their kind, text or integer, and SessionReader throws
 * PuttyValueError when a value it is asked for has the wrong one. Such an error ends the whole
 * import, whereas a missing value gets a default.
 */
#include "core/import/putty_reg.h"

#include <QHash>
#include <QRegularExpression>
#include <map>
#include <variant>

#include "core/import/import_forwards.h"
#include "core/import/import_servers.h"
#include "l10n/app_localizations.h"

namespace ostrel {

namespace {

using Value = std::variant<QString, qint64>;

// The name is already decoded. A value is a QString if it was quoted in the file and a qint64 if
// it was a dword; entries of other kinds are not stored and so count as missing.
struct Session {
    QString name;
    std::map<QString, Value> values;
};

bool isHexDigits(QStringView text) {
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

// "%20" and the like: each escape is one character of that code.
QString decodeSessionName(const QString& encoded) {
    QString name;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        // Near the end of the name this view is shorter than two characters, so a cut-off escape
        // such as "%2" is copied as it stands. In "My%20Box" the digits "20" are 0x20, a blank,
        // and the result is "My Box".
        const QStringView digits = QStringView(encoded).mid(i + 1, 2);
        if (encoded[i] == u'%' && digits.size() == 2 && isHexDigits(digits)) {
            name.append(QChar(static_cast<char16_t>(digits.toUInt(nullptr, 16))));
            i += 2;
            continue;
        }
        name.append(encoded[i]);
    }
    return name;
}

QString unescape(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A backslash stands for the character after it, so the doubled ones in a stored path
        // become single. One at the very end has nothing to escape and is kept.
        if (text[i] == u'\\' && i + 1 < text.size()) ++i;
        out.append(text[i]);
    }
    return out;
}

// Typed access to one session's values. It holds a reference, so the session must outlive it.
// Missing values come back as nullopt; a value of the wrong kind throws with the names of session
// and value, so the user can find it.
class SessionReader {
public:
    explicit SessionReader(const Session& session) : session_(session) {}

    std::optional<QString> text(const char* name) const {
        const Value* value = find(name);
        if (!value) return std::nullopt;
        if (!std::holds_alternative<QString>(*value)) fail(name);
        return trimmedImportText(std::get<QString>(*value));
    }
    std::optional<qint64> integer(const char* name) const {
        const Value* value = find(name);
        if (!value) return std::nullopt;
        if (!std::holds_alternative<qint64>(*value)) fail(name);
        return std::get<qint64>(*value);
    }
    int port(const char* name) const {
        // A missing port means 22, for the server as well as for the proxy. A stored 0 is out of
        // range and throws.
        const qint64 value = integer(name).value_or(22);
        if (value < 1 || value > 65535) fail(name);
        return static_cast<int>(value);
    }
    // An empty text counts as missing.
    std::optional<QString> nonEmpty(const char* name) const {
        auto value = text(name);
        if (value && value->isEmpty()) return std::nullopt;
        return value;
    }

private:
    const Value* find(const char* name) const {
        auto it = session_.values.find(QString::fromLatin1(name));
        return it == session_.values.end() ? nullptr : &it->second;
    }
    [[noreturn]] void fail(const char* name) const {
        throw PuttyValueError(session_.name, QString::fromLatin1(name));
    }

    const Session& session_;
};

std::optional<ImportedServer> serverOf(const Session& session) {
    // The name is compared in its decoded form; in the file the blank is written as "%20".
    if (session.name == QStringLiteral("Default Settings")) return std::nullopt;
    const SessionReader read(session);
    // The protocol is checked before the other values are read, so a bad port in a session of
    // another protocol does not stop the import.
    if (read.text("Protocol").value_or(QStringLiteral("ssh")) != QStringLiteral("ssh"))
        return std::nullopt;
    QString host = read.text("HostName").value_or(QString());
    if (host.isEmpty()) return std::nullopt;

    ImportedServer server;
    server.alias = session.name;
    std::optional<QString> user = read.nonEmpty("UserName");
    // The last "@" separates, so "a@b@host" gives the user "a@b". A user in the host name takes
    // precedence over UserName. With "@" as the first character there is no user, and the text
    // stays whole.
    if (const qsizetype at = host.lastIndexOf(u'@'); at > 0) {
        user = trimmedImportText(host.left(at));
        host = trimmedImportText(host.mid(at + 1));
        // "admin@" alone names no server.
        if (host.isEmpty()) return std::nullopt;
    }
    server.hostName = host;
    server.user = user;

    // Only this proxy method becomes a jump host. For the others ProxyPort is never read, so a bad
    // value there does no harm. User "ops", host "gw" and port 2222 give "ops@gw:2222"; port 22 is
    // left off.
    if (read.integer("ProxyMethod").value_or(0) == 6) {
        if (auto proxyHost = read.nonEmpty("ProxyHost")) {
            QString jump;
            if (auto proxyUser = read.nonEmpty("ProxyUsername")) jump = *proxyUser + u'@';
            jump += *proxyHost;
            if (const int proxyPort = read.port("ProxyPort"); proxyPort != 22)
                jump += u':' + QString::number(proxyPort);
            server.jump = jump;
        }
    }
    server.port = read.port("PortNumber");
    server.identityFile = read.nonEmpty("PublicKeyFile");
    server.forwards = parsePuttyForwards(read.text("PortForwardings").value_or(QString()),
                                         read.integer("LocalPortAcceptAll").value_or(0) == 1);
    return server;
}

}  // namespace

PuttyValueError::PuttyValueError(QString session, QString value)
    : OstrelError(englishTexts().importBadValue(session, value)),
      session_(std::move(session)),
      value_(std::move(value)) {}

QString PuttyValueError::text(const AppLocalizations& l10n) const {
    return l10n.importBadValue(session_, value_);
}

QString decodeRegFile(const QByteArray& bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // Two bytes make one unit, the low one first: 0x41 0x00 is "A". An odd byte at the end is
        // dropped by the division.
        const qsizetype units = (bytes.size() - 2) / 2;
        QString text(units, Qt::Uninitialized);
        for (qsizetype i = 0; i < units; ++i) {
            const auto low = static_cast<unsigned char>(bytes[2 + 2 * i]);
            const auto high = static_cast<unsigned char>(bytes[3 + 2 * i]);
            text[i] = QChar(static_cast<char16_t>(low | (high << 8)));
        }
        // A surrogate without its partner is no character: it would turn into something
        // else on the way to hosts.json.
        for (qsizetype i = 0; i < units; ++i) {
            if (text[i].isHighSurrogate() && i + 1 < units && text[i + 1].isLowSurrogate()) {
                ++i;
            } else if (text[i].isSurrogate()) {
                text[i] = QChar::ReplacementCharacter;
            }
        }
        return text;
    }
    QByteArray utf8 = bytes;
    if (utf8.startsWith("\xEF\xBB\xBF")) utf8.remove(0, 3);
    return QString::fromUtf8(utf8);
}

std::vector<ImportedServer> parsePuttyReg(const QString& text, const ImportProgress& progress) {
    // The session name may hold neither a backslash nor "]", so a key nested below a session does
    // not match, and its values are skipped instead of being mixed into the session.
    static const QRegularExpression kHeader(
        QStringLiteral(R"(^\[(.*)\\SimonTatham\\PuTTY\\Sessions\\([^\\\]]+)\]$)"),
        QRegularExpression::CaseInsensitiveOption);
    // The quoted name may contain escaped quotes, which do not end it. Lines of another form, such
    // as the unnamed "@=" value, do not match and are ignored.
    static const QRegularExpression kValue(QStringLiteral(R"re(^"((?:[^"\\]|\\.)*)"=(.*)$)re"));

    std::vector<Session> sessions;
    // Holds indexes and not pointers, because push_back may move the sessions. The pointer in
    // current survives this only because it is set anew after each push_back.
    QHash<QString, std::size_t> sessionByName;
    Session* current = nullptr;
    for (QString line : text.split(u'\n')) {
        line = line.trimmed();
        if (line.startsWith(u'[')) {
            // Cleared before the match, so that values below a foreign key are not added to the
            // session before it.
            current = nullptr;
            const auto header = kHeader.match(line);
            if (!header.hasMatch()) continue;
            const QString name = decodeSessionName(header.captured(2));
            if (auto it = sessionByName.constFind(name); it != sessionByName.constEnd()) {
                current = &sessions[*it];
                current->values.clear();  // a session that appears again starts over
            } else {
                sessionByName.insert(name, sessions.size());
                sessions.push_back(Session{name, {}});
                current = &sessions.back();
            }
            continue;
        }
        if (!current) continue;
        const auto value = kValue.match(line);
        if (!value.hasMatch()) continue;
        const QString name = value.captured(1);
        const QString data = value.captured(2);
        if (data.startsWith(QStringLiteral("dword:"))) {
            const QStringView digits = QStringView(data).mid(6);
            // Fifteen hex digits are 60 bits and fit a signed 64-bit integer. Malformed digits
            // count as 0, which a port then refuses as out of range. "dword:00000016" gives 22.
            current->values[name] = isHexDigits(digits) && digits.size() <= 15
                                        ? digits.toLongLong(nullptr, 16)
                                        : qint64(0);
        } else if (data.size() >= 2 && data.startsWith(u'"') && data.endsWith(u'"')) {
            current->values[name] = unescape(data.mid(1, data.size() - 2));
        }
    }

    std::vector<ImportedServer> servers;
    const auto total = static_cast<qsizetype>(sessions.size());
    qsizetype done = 0;
    for (const Session& session : sessions) {
        if (auto server = serverOf(session)) servers.push_back(std::move(*server));
        // Sessions that give no server are counted too, so the progress reaches its total.
        if (progress) progress(++done, total);
    }
    return servers;
}

std::vector<PortForward> parsePuttyForwards(const QString& text, bool acceptAll) {
    std::vector<PortForward> forwards;
    for (const QString& item : text.split(u',')) {
        QString entry = item.trimmed();
        // One leading "4" or "6", PuTTY's choice of IP version, is dropped: "4R2222=localhost:22"
        // is read as "R2222=localhost:22".
        if (entry.startsWith(u'4') || entry.startsWith(u'6')) entry.remove(0, 1);
        if (entry.isEmpty()) continue;
        ForwardKind kind;
        switch (entry[0].unicode()) {
            case u'L': kind = ForwardKind::local; break;
            case u'R': kind = ForwardKind::remote; break;
            case u'D': kind = ForwardKind::dynamic; break;
            default: continue;
        }
        const qsizetype equals = entry.indexOf(u'=');
        // In "L8080=localhost:80" the "=" is at 5, so the four characters from 1 are the listening
        // side, "8080". "D1080" has no "=", and its target stays nullopt, which is different from
        // an empty one.
        const QString listen = equals < 0 ? entry.mid(1) : entry.mid(1, equals - 1);
        std::optional<QString> target;
        if (equals >= 0) target = entry.mid(equals + 1);
        auto forward = import_forwards::forward(kind, listen, target);
        if (!forward) continue;
        // A colon in the listening side means that the entry names its own bind address, which
        // then stands. Remote forwards listen on the server, where a setting for local ports has
        // no bearing.
        if (acceptAll && kind != ForwardKind::remote && !listen.contains(u':')) forward->all = true;
        forwards.push_back(*forward);
    }
    return forwards;
}

}  // namespace ostrel
