#include "core/import/ssh_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <map>

#include "core/import/import_forwards.h"
#include "core/import/import_servers.h"

namespace ostrel {

namespace {

using Line = std::pair<QString, QStringList>;  // keyword in lower case, arguments

struct Block {
    QStringList patterns;
    bool isMatch = false;  // a Match section: never evaluated, never applies
    // The patterns of the Host blocks around the Include that brought this block in: ssh
    // applies an included block only where the enclosing one applies too.
    std::vector<QStringList> enclosing;
    bool insideMatch = false;   // brought in by an Include inside a Match section
    bool continuation = false;  // the enclosing block again, after an Include returned
    std::vector<Line> lines;
};

// A line's words: quotes group (and are dropped), blanks separate, and one "=" between the
// keyword and its first argument separates too.
QStringList words(const QString& line) {
    QStringList result;
    QString current;
    bool started = false;
    bool quoted = false;
    bool equalsUsed = false;
    for (QChar c : line) {
        if (c == u'"') {
            quoted = !quoted;
            started = true;
            continue;
        }
        if (!quoted && (c == u' ' || c == u'\t')) {
            if (started) result.append(std::exchange(current, QString()));
            started = false;
            continue;
        }
        if (!quoted && c == u'=' && !equalsUsed &&
            ((result.isEmpty() && started) || (result.size() == 1 && !started))) {
            equalsUsed = true;
            if (started) result.append(std::exchange(current, QString()));
            started = false;
            continue;
        }
        current.append(c);
        started = true;
    }
    if (started) result.append(current);
    return result;
}

QString tilde(const QString& path, const QString& home) {
    if (path == QStringLiteral("~")) return home;
    if (path.startsWith(QStringLiteral("~/"))) return home + path.mid(1);
    return path;
}

bool isAbsolute(const QString& path) {
    if (path.startsWith(u'/')) return true;
    // A Windows path such as "C:\x" or "C:/x".
    return path.size() >= 3 && path[0].isLetter() && path[1] == u':' &&
           (path[2] == u'/' || path[2] == u'\\');
}

bool hasWildcard(const QString& text) {
    return text.contains(u'*') || text.contains(u'?');
}

// What globRegExp(glob) matches, without building a regular expression for every test:
// "*" any run, "?" any one character, everything else itself.
bool globMatch(QStringView glob, QStringView text) {
    qsizetype g = 0;
    qsizetype t = 0;
    qsizetype star = -1;  // the last "*" seen, and where in the text it began to match
    qsizetype starText = 0;
    while (t < text.size()) {
        if (g < glob.size() && glob[g] == u'*') {
            star = g++;
            starText = t;
        } else if (g < glob.size() && (glob[g] == u'?' || glob[g] == text[t])) {
            ++g;
            ++t;
        } else if (star >= 0) {
            g = star + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (g < glob.size() && glob[g] == u'*') ++g;
    return g == glob.size();
}

std::optional<QString> readUtf8File(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kMaxIncludedFileSize) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.read(kMaxIncludedFileSize + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxIncludedFileSize)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// Where the lines of a text sit: the Host patterns of the blocks around the Includes
// that brought it in.
struct Context {
    std::vector<QStringList> enclosing;
    bool insideMatch = false;
};

class ConfigParser {
public:
    ConfigParser(QString home, IncludeReader readInclude)
        : home_(std::move(home)), readInclude_(std::move(readInclude)) {
        if (!readInclude_) readInclude_ = readIncludeFiles;
        Block implicit;
        implicit.patterns = QStringList{QStringLiteral("*")};
        blocks_.push_back(std::move(implicit));
    }

    void parse(const QString& text, int depth, const Context& context = Context()) {
        for (QString line : text.split(u'\n')) {
            line = line.trimmed();
            if (line.isEmpty() || line.startsWith(u'#')) continue;
            QStringList parts = words(line);
            if (parts.isEmpty()) continue;
            const QString keyword = parts.takeFirst().toLower();
            if (keyword == QStringLiteral("host") || keyword == QStringLiteral("match")) {
                Block block;
                block.isMatch = keyword == QStringLiteral("match");
                if (!block.isMatch) block.patterns = parts;
                block.enclosing = context.enclosing;
                block.insideMatch = context.insideMatch;
                blocks_.push_back(std::move(block));
            } else if (keyword == QStringLiteral("include")) {
                if (depth < 8) include(parts, depth);
            } else if (!parts.isEmpty()) {
                blocks_.back().lines.emplace_back(keyword, parts);
            }
        }
    }

    std::vector<ImportedServer> servers() const {
        QStringList aliases;
        QSet<QString> seen;
        for (std::size_t i = 1; i < blocks_.size(); ++i) {
            const Block& block = blocks_[i];
            if (block.isMatch || block.insideMatch || block.continuation) continue;
            for (const QString& pattern : block.patterns) {
                if (trimmedImportText(pattern).isEmpty() || hasWildcard(pattern) ||
                    pattern.startsWith(u'!') || seen.contains(pattern))
                    continue;
                // A name in an included file that the block around the Include does not
                // cover is one ssh never applies this block to.
                if (!enclosingMatch(block, pattern)) continue;
                seen.insert(pattern);
                aliases.append(pattern);
            }
        }
        std::vector<ImportedServer> result;
        for (const QString& alias : aliases) result.push_back(serverFor(alias));
        return result;
    }

private:
    // The included texts' first lines belong to the block the Include sits in; their Host
    // blocks apply only where that block applies; after each text, that block goes on
    // (ssh keeps the enclosing section for the lines after an Include).
    void include(const QStringList& arguments, int depth) {
        for (QString path : arguments) {
            path = tilde(path, home_);
            if (!isAbsolute(path)) path = home_ + QStringLiteral("/.ssh/") + path;
            // Includes that find nothing count too: they still cost a look at the disk.
            if (filesRead_ >= kMaxIncludedFiles || lookups_ >= kMaxIncludedFiles) return;
            ++lookups_;
            const QStringList texts = readInclude_(path);
            for (const QString& text : texts) {
                if (filesRead_ >= kMaxIncludedFiles) return;
                ++filesRead_;
                Block resumed = blocks_.back();
                resumed.lines.clear();
                resumed.continuation = true;
                Context inner{resumed.enclosing, resumed.insideMatch || resumed.isMatch};
                inner.enclosing.push_back(resumed.patterns);
                const std::size_t count = blocks_.size();
                parse(text, depth + 1, inner);
                if (blocks_.size() != count) blocks_.push_back(std::move(resumed));
            }
        }
    }

    static bool enclosingMatch(const Block& block, const QString& alias) {
        for (const QStringList& patterns : block.enclosing)
            if (!hostPatternsMatch(patterns, alias)) return false;
        return true;
    }

    static bool applies(const Block& block, const QString& alias) {
        if (block.isMatch || block.insideMatch) return false;
        return hostPatternsMatch(block.patterns, alias) && enclosingMatch(block, alias);
    }

    ImportedServer serverFor(const QString& alias) const {
        ImportedServer server;
        server.alias = alias;
        std::map<QString, QStringList> options;  // the first value of each keyword wins
        std::optional<QString> proxyJump;
        std::optional<QStringList> proxyCommand;
        for (const Block& block : blocks_) {
            if (!applies(block, alias)) continue;
            for (const auto& [keyword, arguments] : block.lines) {
                if (auto forward = forwardOf(keyword, arguments)) {
                    const QString text = forward->toString();
                    const bool known =
                        std::any_of(server.forwards.begin(), server.forwards.end(),
                                    [&](const PortForward& f) { return f.toString() == text; });
                    if (!known) server.forwards.push_back(*forward);
                    continue;
                }
                // ProxyJump and ProxyCommand share one slot in ssh: whichever comes first
                // wins, except that "ProxyJump none" leaves room for a ProxyCommand.
                if (keyword == QStringLiteral("proxyjump")) {
                    if (!proxyJump && !proxyCommand) proxyJump = arguments.first();
                } else if (keyword == QStringLiteral("proxycommand")) {
                    if (!proxyCommand &&
                        (!proxyJump ||
                         proxyJump->compare(QStringLiteral("none"), Qt::CaseInsensitive) == 0))
                        proxyCommand = arguments;
                }
                options.try_emplace(keyword, arguments);
            }
        }
        auto first = [&](const char* keyword) -> std::optional<QString> {
            auto it = options.find(QString::fromLatin1(keyword));
            if (it == options.end()) return std::nullopt;
            return it->second.first();
        };

        QString hostName = first("hostname").value_or(alias);
        hostName.replace(QStringLiteral("%h"), alias);
        // A blank HostName is no address: the alias is, as it would be without one.
        server.hostName = trimmedImportText(hostName);
        if (server.hostName.isEmpty()) server.hostName = trimmedImportText(alias);

        if (proxyJump && proxyJump->compare(QStringLiteral("none"), Qt::CaseInsensitive) != 0) {
            server.jump = *proxyJump;
        } else if (proxyCommand) {
            static const QRegularExpression kJumpCommand(
                QStringLiteral(R"(^ssh\s+(?:-q\s+)?-W\s*%h:%p\s+(\S+)$)"));
            const auto match = kJumpCommand.match(proxyCommand->join(u' '));
            if (match.hasMatch()) server.jump = match.captured(1);
        }

        if (auto identity = first("identityfile");
            identity && identity->compare(QStringLiteral("none"), Qt::CaseInsensitive) != 0) {
            QString path = *identity;
            path.replace(QStringLiteral("%d"), home_);
            server.identityFile = tilde(path, home_);
        }

        if (auto port = first("port")) {
            bool ok = false;
            const int value = port->toInt(&ok);
            if (ok && value >= 1 && value <= 65535) server.port = value;
        }

        if (auto user = first("user")) {
            // "%u" is the local user: what remains empty means no user was given.
            QString value = *user;
            value.remove(QStringLiteral("%u"));
            value = trimmedImportText(value);
            if (!value.isEmpty()) server.user = value;
        }
        return server;
    }

    static std::optional<PortForward> forwardOf(const QString& keyword,
                                                const QStringList& arguments) {
        if ((keyword == QStringLiteral("localforward") ||
             keyword == QStringLiteral("remoteforward")) &&
            arguments.size() >= 2)
            return import_forwards::forward(keyword == QStringLiteral("localforward")
                                                ? ForwardKind::local
                                                : ForwardKind::remote,
                                            arguments[0], arguments[1]);
        if (keyword == QStringLiteral("dynamicforward"))
            return import_forwards::forward(ForwardKind::dynamic, arguments[0], std::nullopt);
        return std::nullopt;
    }

    QString home_;
    IncludeReader readInclude_;
    std::vector<Block> blocks_;
    int filesRead_ = 0;
    int lookups_ = 0;
};

}  // namespace

QString ImportedServer::toString() const {
    QString text;
    if (user) text += *user + u'@';
    text += hostName;
    if (port != 22) text += u':' + QString::number(port);
    return text;
}

std::vector<ImportedServer> parseSshConfig(const QString& text, const QString& home,
                                           IncludeReader readInclude) {
    ConfigParser parser(home, std::move(readInclude));
    parser.parse(text, 0);
    return parser.servers();
}

QStringList readIncludeFiles(const QString& path) {
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const QString folder = slash < 0 ? QStringLiteral(".") : path.left(slash);
    const QString name = path.mid(slash + 1);
    if (!hasWildcard(name)) {
        if (auto text = readUtf8File(path)) return {*text};
        return {};
    }
    const QRegularExpression pattern = globRegExp(name);
    QDir dir(folder.isEmpty() ? QStringLiteral("/") : folder);
    if (!dir.exists()) return {};
    QStringList files;
    const QStringList entries =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QString& entry : entries) {
        // As glob(3) does for ssh: a leading dot is matched only by a leading dot, so
        // editor leftovers such as ".config.swp" stay out.
        if (entry.startsWith(u'.') && !name.startsWith(u'.')) continue;
        if (pattern.match(entry).hasMatch()) files.append(dir.filePath(entry));
    }
    std::sort(files.begin(), files.end());
    QStringList texts;
    for (const QString& file : files) {
        auto text = readUtf8File(file);
        if (!text) return {};
        texts.append(*text);
    }
    return texts;
}

bool hostPatternsMatch(const QStringList& patterns, const QString& alias) {
    bool matched = false;
    for (const QString& pattern : patterns) {
        if (pattern.startsWith(u'!')) {
            if (globMatch(QStringView(pattern).mid(1), alias)) return false;
        } else if (globMatch(pattern, alias)) {
            matched = true;
        }
    }
    return matched;
}

QRegularExpression globRegExp(const QString& glob, bool caseSensitive) {
    QString expression = QRegularExpression::escape(glob);
    expression.replace(QStringLiteral("\\*"), QStringLiteral(".*"));
    expression.replace(QStringLiteral("\\?"), QStringLiteral("."));
    QRegularExpression::PatternOptions options = QRegularExpression::DotMatchesEverythingOption;
    if (!caseSensitive) options |= QRegularExpression::CaseInsensitiveOption;
    return QRegularExpression(u'^' + expression + u'$', options);
}

JumpTarget parseJumpTarget(const QString& text) {
    const QString trimmedText = trimmedImportText(text);
    JumpTarget target;
    QString rest = trimmedText;
    const qsizetype at = trimmedText.lastIndexOf(u'@');
    if (at > 0) {
        target.user = trimmedImportText(trimmedText.left(at));
        rest = trimmedImportText(trimmedText.mid(at + 1));
    }
    static const QRegularExpression kBracketed(QStringLiteral(R"(^\[(.+)\](?::(\d+))?$)"));
    if (const auto match = kBracketed.match(rest); match.hasMatch()) {
        target.host = match.captured(1);
        if (match.hasCaptured(2)) {
            bool ok = false;
            const int port = match.captured(2).toInt(&ok);
            target.port = ok ? port : 22;
        }
    } else if (rest.count(u':') == 1 && !rest.startsWith(u':')) {
        const qsizetype colon = rest.indexOf(u':');
        target.host = rest.left(colon);
        bool ok = false;
        const int port = rest.mid(colon + 1).toInt(&ok);
        target.port = ok ? port : 22;
    } else {
        target.host = rest;
    }
    // "[ gw ]" or "gw :22" (a quoted ProxyJump may hold blanks) name gw.
    target.host = trimmedImportText(target.host);
    return target;
}

}  // namespace ostrel
