#pragma once

// Servers from an OpenSSH client configuration (~/.ssh/config and its includes). Only what
// the app can use is read: address, user, port, identity file, jump hosts and forwards;
// `ssh -G` is the reference for how options combine.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "core/model/host.h"

namespace ostrel {

// One importable server (also what the PuTTY import gives).
struct ImportedServer {
    QString alias;     // listed and saved under this name
    QString hostName;  // the address to connect to
    int port = 22;
    std::optional<QString> user;  // absent: the local user
    std::optional<QString> identityFile;
    // Jump hosts, comma-separated, in connection order: aliases or [user@]host[:port].
    std::optional<QString> jump;
    std::vector<PortForward> forwards;  // each starts automatically

    // user@hostName:port, the user only when set, the port only when not 22.
    QString toString() const;

    bool operator==(const ImportedServer&) const = default;
};

// Progress of a long import step: `done` of `total` items. Called on the thread that runs
// the step, after each item.
using ImportProgress = std::function<void(qsizetype done, qsizetype total)>;

// Reads the files an Include names: the texts of the files, in order. Tests and the fuzz
// target put a stand-in here; the default reads the file system.
using IncludeReader = std::function<QStringList(const QString& path)>;

// Included files read in all, through any depth, and Include paths looked up; further
// includes give nothing. A file that includes itself, or a glob over many files that
// include each other, stops here.
inline constexpr int kMaxIncludedFiles = 256;
// Included files larger than this, and anything but regular files, are left out.
inline constexpr qint64 kMaxIncludedFileSize = 1024 * 1024;

// Wildcard host patterns ("*", "?", with or without "!") that take part in matching, in
// file order; later ones are left out. Every alias is matched against each of them, so
// this bounds the work per alias: configurations have a few dozen, a hostile file could
// have a hundred thousand.
inline constexpr int kMaxWildcardPatterns = 1024;
// Longer wildcard patterns are left out too: matching one costs up to its length times the
// alias's ("*aaa…b" against "aaa…").
inline constexpr qsizetype kMaxWildcardPatternLength = 1024;

// Forwards kept for one server, the first ones in file order. ssh has no such limit, but
// a file that gives each of thousands of names thousands of forwards would otherwise take
// gigabytes.
inline constexpr std::size_t kMaxForwardsPerServer = 64;

// The servers of a configuration, in the order their aliases first appear. `home` replaces
// "~" and "%d" and is where relative includes are looked for (home + "/.ssh/"). Progress
// counts the aliases whose options have been read.
std::vector<ImportedServer> parseSshConfig(const QString& text, const QString& home,
                                           IncludeReader readInclude = {},
                                           const ImportProgress& progress = {});

// The files an Include of `path` names (after ~ and relative paths were resolved): one file,
// or for a name with "*" or "?", the matching regular files of its folder sorted by path.
// Any failure gives nothing.
QStringList readIncludeFiles(const QString& path);

// Host patterns as ssh matches them: "!" negates, "*" and "?" are wildcards, the whole
// alias must match, and case matters.
bool hostPatternsMatch(const QStringList& patterns, const QString& alias);
// The one wildcard match for host patterns and Include names: "*" any run, "?" any one
// character, everything else itself (case included); the whole text must match. It never
// goes back past the last "*", so it costs at most the glob's length times the text's.
bool globMatch(QStringView glob, QStringView text);

struct JumpTarget {
    QString host;
    int port = 22;
    std::optional<QString> user;

    bool operator==(const JumpTarget&) const = default;
};
// "[user@]host[:port]", with IPv6 addresses in square brackets when a port follows.
JumpTarget parseJumpTarget(const QString& text);

}  // namespace ostrel
