#pragma once

#include <QString>
#include <QList>
#include <QStringList>
#include <optional>

namespace ostrel {

struct CommandLine {
    QString dataDir;       // empty: the default application support directory
    bool verbose = false;  // also print the diagnostic log to stderr
    bool help = false;
    QStringList links;  // arguments that are not options (ostrel:// links)
    // Where each link stood in the arguments (0 is the first after the program name).
    QList<int> linkPositions;
};

inline const char kUsage[] = "usage: ostrel [--data-dir DIR] [--verbose] [ostrel://LINK …]";

// Parses the arguments after the program name, passing over the options Qt reads itself;
// nullopt for an unknown option or a missing value, after which the caller prints the usage
// line and exits with status 2.
std::optional<CommandLine> parseCommandLine(const QStringList& arguments);

// Overwrites the links in the process's own argument strings with zero bytes, once they
// were read: a pairing link carries a one-time login key, and other users of the machine
// can read the arguments in /proc/PID/cmdline, which shows this memory as it is now.
void wipeLinkArguments(const CommandLine& commandLine, int argc, char** argv);

}  // namespace ostrel
