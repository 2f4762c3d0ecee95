#include "core/import/ssh_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <memory>
#include <set>

#include "core/import/import_forwards.h"
#include "core/import/import_servers.h"

namespace ostrel {

namespace {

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

// Host patterns split by what can be looked up: names without wildcards in sets, the rest
// in lists. Matches as hostPatternsMatch (but for wildcard patterns past the file's
// budget), in time that does not grow with the number of plain names.
class PatternSet {
public:
    // `wildcardBudget` is what is left of kMaxWildcardPatterns; wildcard patterns past it,
    // and longer ones than kMaxWildcardPatternLength, are left out (they match nothing and
    // exclude nothing).
    PatternSet(const QStringList& patterns, int& wildcardBudget) {
        for (const QString& pattern : patterns) {
            const bool negated = pattern.startsWith(u'!');
            const QString glob = negated ? pattern.mid(1) : pattern;
            if (!hasWildcard(glob)) {
                (negated ? negatedNames_ : names_).insert(glob);
            } else if (wildcardBudget > 0 && glob.size() <= kMaxWildcardPatternLength) {
                --wildcardBudget;
                (negated ? negatedWildcards_ : wildcards_).append(glob);
            }
        }
    }

    bool matches(const QString& alias) const {
        if (negatedNames_.contains(alias)) return false;
        for (const QString& glob : negatedWildcards_)
            if (globMatch(glob, alias)) return false;
        if (names_.contains(alias)) return true;
        for (const QString& glob : wildcards_)
            if (globMatch(glob, alias)) return true;
        return false;
    }

    // The names this set can match without a wildcard, and the wildcard patterns: a name
    // matches only if it is one of the first or matches one of the second.
    const QSet<QString>& names() const { return names_; }
    const QStringList& wildcards() const { return wildcards_; }

private:
    QSet<QString> names_;
    QSet<QString> negatedNames_;
    QStringList wildcards_;
    QStringList negatedWildcards_;
};

using Patterns = std::shared_ptr<const PatternSet>;

// The options the import reads. Other keywords are dropped while parsing.
enum class Option : quint8 { hostName, port, user, identityFile, proxyJump, proxyCommand, forward };

struct Line {
    Option option;
    QStringList arguments;
};

struct Forward {
    PortForward forward;
    QString text;  // its text form: forwards with the same text count once
};

struct Block {
    QStringList words;  // the words after "Host"
    Patterns patterns;
    bool isMatch = false;  // a Match section: never evaluated, never applies
    // The patterns of the Host blocks around the Include that brought this block in: ssh
    // applies an included block only where the enclosing one applies too.
    std::vector<Patterns> enclosing;
    bool insideMatch = false;   // brought in by an Include inside a Match section
    bool continuation = false;  // the enclosing block again, after an Include returned
    // Only what can change a result: the first line of each single-valued option (a later
    // one in the same block never wins) and each forward once, in file order.
    std::vector<Line> lines;
    std::vector<Forward> forwards;
    quint32 optionsSeen = 0;
    QSet<QString> forwardTexts;  // while parsing
};

std::optional<Option> optionOf(const QString& keyword) {
    static const std::pair<const char*, Option> kOptions[] = {
        {"hostname", Option::hostName},
        {"port", Option::port},
        {"user", Option::user},
        {"identityfile", Option::identityFile},
        {"proxyjump", Option::proxyJump},
        {"proxycommand", Option::proxyCommand},
        {"localforward", Option::forward},
        {"remoteforward", Option::forward},
        {"dynamicforward", Option::forward},
    };
    for (const auto& [name, option] : kOptions)
        if (keyword == QLatin1String(name)) return option;
    return std::nullopt;
}

std::optional<PortForward> forwardOf(const QString& keyword, const QStringList& arguments) {
    if ((keyword == QStringLiteral("localforward") || keyword == QStringLiteral("remoteforward")) &&
        arguments.size() >= 2)
        return import_forwards::forward(
            keyword == QStringLiteral("localforward") ? ForwardKind::local : ForwardKind::remote,
            arguments[0], arguments[1]);
    if (keyword == QStringLiteral("dynamicforward"))
        return import_forwards::forward(ForwardKind::dynamic, arguments[0], std::nullopt);
    return std::nullopt;
}

void addLine(Block& block, const QString& keyword, QStringList arguments) {
    const auto option = optionOf(keyword);
    if (!option) return;
    if (*option == Option::forward) {
        // A forward line that gives no forward is an option nobody reads.
        auto forward = forwardOf(keyword, arguments);
        if (!forward) return;
        QString text = forward->toString();
        if (block.forwardTexts.contains(text)) return;
        block.forwardTexts.insert(text);
        block.forwards.push_back(Forward{*forward, std::move(text)});
        return;
    }
    const quint32 bit = 1u << static_cast<int>(*option);
    if (block.optionsSeen & bit) return;
    block.optionsSeen |= bit;
    block.lines.push_back(Line{*option, std::move(arguments)});
}

// Where the lines of a text sit: the Host patterns of the blocks around the Includes
// that brought it in.
struct Context {
    std::vector<Patterns> enclosing;
    bool insideMatch = false;
};

class ConfigParser {
public:
    ConfigParser(QString home, IncludeReader readInclude)
        : home_(std::move(home)), readInclude_(std::move(readInclude)) {
        if (!readInclude_) readInclude_ = readIncludeFiles;
        Block implicit;
        implicit.words = QStringList{QStringLiteral("*")};
        implicit.patterns = std::make_shared<PatternSet>(implicit.words, wildcardBudget_);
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
                if (!block.isMatch) block.words = parts;
                block.patterns = std::make_shared<PatternSet>(block.words, wildcardBudget_);
                block.enclosing = context.enclosing;
                block.insideMatch = context.insideMatch;
                blocks_.push_back(std::move(block));
            } else if (keyword == QStringLiteral("include")) {
                if (depth < 8) include(parts, depth);
            } else if (!parts.isEmpty()) {
                addLine(blocks_.back(), keyword, std::move(parts));
            }
        }
    }

    std::vector<ImportedServer> servers(const ImportProgress& progress) {
        for (Block& block : blocks_) block.forwardTexts = {};
        QStringList aliases;
        QSet<QString> seen;
        for (std::size_t i = 1; i < blocks_.size(); ++i) {
            const Block& block = blocks_[i];
            if (block.isMatch || block.insideMatch || block.continuation) continue;
            for (const QString& pattern : block.words) {
                if (pattern.startsWith(u'!') || hasWildcard(pattern) || seen.contains(pattern) ||
                    trimmedImportText(pattern).isEmpty())
                    continue;
                // A name in an included file that the block around the Include does not
                // cover is one ssh never applies this block to.
                if (!enclosingMatch(block, pattern)) continue;
                seen.insert(pattern);
                aliases.append(pattern);
            }
        }
        indexBlocks();
        std::vector<ImportedServer> result;
        result.reserve(static_cast<std::size_t>(aliases.size()));
        for (const QString& alias : aliases) {
            result.push_back(serverFor(alias));
            if (progress) progress(static_cast<qsizetype>(result.size()), aliases.size());
        }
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
                const Block& current = blocks_.back();
                Block resumed;
                resumed.words = current.words;
                resumed.patterns = current.patterns;
                resumed.isMatch = current.isMatch;
                resumed.enclosing = current.enclosing;
                resumed.insideMatch = current.insideMatch;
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
        for (const Patterns& patterns : block.enclosing)
            if (!patterns->matches(alias)) return false;
        return true;
    }

    static bool applies(const Block& block, const QString& alias) {
        if (block.isMatch || block.insideMatch) return false;
        return block.patterns->matches(alias) && enclosingMatch(block, alias);
    }

    // Which blocks can apply to which alias, so that an alias looks only at the blocks that
    // name it, the blocks whose wildcard patterns begin with a part of it, and the blocks
    // with patterns such as "*" or "?x" that can match anything.
    void indexBlocks() {
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            const Block& block = blocks_[i];
            if (block.isMatch || block.insideMatch ||
                (block.lines.empty() && block.forwards.empty()))
                continue;
            const int index = static_cast<int>(i);
            for (const QString& name : block.patterns->names()) byName_[name].push_back(index);
            for (const QString& glob : block.patterns->wildcards()) {
                const qsizetype star = glob.indexOf(u'*');
                const qsizetype question = glob.indexOf(u'?');
                const qsizetype prefix = star < 0       ? question
                                         : question < 0 ? star
                                                        : std::min(star, question);
                if (prefix == 0) {
                    anyName_.push_back(index);
                    break;
                }
                byPrefix_[glob.left(prefix)].push_back(index);
                prefixLengths_.insert(prefix);
            }
        }
    }

    std::vector<int> candidates(const QString& alias) const {
        std::vector<int> result = anyName_;
        if (auto it = byName_.constFind(alias); it != byName_.constEnd())
            result.insert(result.end(), it->begin(), it->end());
        for (const qsizetype length : prefixLengths_) {
            if (length > alias.size()) break;
            if (auto it = byPrefix_.constFind(alias.left(length)); it != byPrefix_.constEnd())
                result.insert(result.end(), it->begin(), it->end());
        }
        std::sort(result.begin(), result.end());
        result.erase(std::unique(result.begin(), result.end()), result.end());
        return result;
    }

    // The first value of each option for `alias`, in file order, and its forwards.
    struct Found {
        std::optional<QString> hostName;
        std::optional<QString> port;
        std::optional<QString> user;
        std::optional<QString> identityFile;
        std::optional<QString> proxyJump;
        std::optional<QStringList> proxyCommand;
        std::vector<PortForward> forwards;
    };

    static void take(Found& found, const Line& line) {
        switch (line.option) {
            case Option::forward:
                break;  // kept apart
            // ProxyJump and ProxyCommand share one slot in ssh: whichever comes first wins,
            // except that "ProxyJump none" leaves room for a ProxyCommand.
            case Option::proxyJump:
                if (!found.proxyJump && !found.proxyCommand)
                    found.proxyJump = line.arguments.first();
                break;
            case Option::proxyCommand:
                if (!found.proxyCommand &&
                    (!found.proxyJump || isNone(*found.proxyJump)))
                    found.proxyCommand = line.arguments;
                break;
            case Option::hostName:
                if (!found.hostName) found.hostName = line.arguments.first();
                break;
            case Option::port:
                if (!found.port) found.port = line.arguments.first();
                break;
            case Option::user:
                if (!found.user) found.user = line.arguments.first();
                break;
            case Option::identityFile:
                if (!found.identityFile) found.identityFile = line.arguments.first();
                break;
        }
    }

    Found find(const QString& alias) const {
        Found found;
        QSet<QString> forwardTexts;
        for (const int index : candidates(alias)) {
            const Block& block = blocks_[static_cast<std::size_t>(index)];
            if (!applies(block, alias)) continue;
            for (const Forward& forward : block.forwards) {
                if (found.forwards.size() >= kMaxForwardsPerServer) break;
                if (forwardTexts.contains(forward.text)) continue;
                forwardTexts.insert(forward.text);
                found.forwards.push_back(forward.forward);
            }
            for (const Line& line : block.lines) take(found, line);
        }
        return found;
    }

    static bool isNone(const QString& value) {
        return value.compare(QStringLiteral("none"), Qt::CaseInsensitive) == 0;
    }

    static std::optional<QString> jumpOf(const Found& found) {
        if (found.proxyJump && !isNone(*found.proxyJump)) return *found.proxyJump;
        if (!found.proxyCommand) return std::nullopt;
        static const QRegularExpression kJumpCommand(
            QStringLiteral(R"(^ssh\s+(?:-q\s+)?-W\s*%h:%p\s+(\S+)$)"));
        const auto match = kJumpCommand.match(found.proxyCommand->join(u' '));
        if (!match.hasMatch()) return std::nullopt;
        return match.captured(1);
    }

    static std::optional<QString> userOf(const Found& found) {
        if (!found.user) return std::nullopt;
        // "%u" is the local user: what remains empty means no user was given.
        QString value = *found.user;
        value.remove(QStringLiteral("%u"));
        value = trimmedImportText(value);
        if (value.isEmpty()) return std::nullopt;
        return value;
    }

    ImportedServer serverFor(const QString& alias) const {
        Found found = find(alias);
        ImportedServer server;
        server.alias = alias;
        server.forwards = std::move(found.forwards);

        QString address = found.hostName.value_or(alias);
        address.replace(QStringLiteral("%h"), alias);
        // A blank HostName is no address: the alias is, as it would be without one.
        server.hostName = trimmedImportText(address);
        if (server.hostName.isEmpty()) server.hostName = trimmedImportText(alias);

        server.jump = jumpOf(found);
        if (found.identityFile && !isNone(*found.identityFile)) {
            QString path = *found.identityFile;
            path.replace(QStringLiteral("%d"), home_);
            server.identityFile = tilde(path, home_);
        }
        if (found.port) {
            bool ok = false;
            const int value = found.port->toInt(&ok);
            if (ok && value >= 1 && value <= 65535) server.port = value;
        }
        server.user = userOf(found);
        return server;
    }

    QString home_;
    IncludeReader readInclude_;
    std::vector<Block> blocks_;
    int wildcardBudget_ = kMaxWildcardPatterns;
    int filesRead_ = 0;
    int lookups_ = 0;
    QHash<QString, std::vector<int>> byName_;
    QHash<QString, std::vector<int>> byPrefix_;
    std::set<qsizetype> prefixLengths_;
    std::vector<int> anyName_;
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
                                           IncludeReader readInclude,
                                           const ImportProgress& progress) {
    ConfigParser parser(home, std::move(readInclude));
    parser.parse(text, 0);
    return parser.servers(progress);
}

QStringList readIncludeFiles(const QString& path) {
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const QString folder = slash < 0 ? QStringLiteral(".") : path.left(slash);
    const QString name = path.mid(slash + 1);
    if (!hasWildcard(name)) {
        if (auto text = readUtf8File(path)) return {*text};
        return {};
    }
    QDir dir(folder.isEmpty() ? QStringLiteral("/") : folder);
    if (!dir.exists()) return {};
    QStringList files;
    const QStringList entries =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QString& entry : entries) {
        // As glob(3) does for ssh: a leading dot is matched only by a leading dot, so
        // editor leftovers such as ".config.swp" stay out.
        if (entry.startsWith(u'.') && !name.startsWith(u'.')) continue;
        if (globMatch(name, entry)) files.append(dir.filePath(entry));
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

bool globMatch(QStringView glob, QStringView text) {
    // Two cursors: on a mismatch, go back to just after the last "*" and let it swallow one
    // more character. No state before that "*" is ever needed again, so the work is at most
    // the glob's length times the text's, however many "*" there are.
    qsizetype g = 0;
    qsizetype t = 0;
    qsizetype star = -1;  // the last "*" seen, and where in the text its run ends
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
