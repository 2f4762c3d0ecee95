#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

struct CommandLine {
    QString dataDir;       // empty: the default application support directory
    bool verbose = false;  // also print the diagnostic log to stderr
    bool help = false;
    QStringList links;  // arguments that are not options (ostrel:// links)
};

inline const char kUsage[] = "usage: ostrel [--data-dir DIR] [--verbose] [ostrel://LINK …]";

// Parses the arguments after the program name, passing over the options Qt reads itself;
// nullopt for an unknown option or a missing value, after which the caller prints the usage
// line and exits with status 2.
std::optional<CommandLine> parseCommandLine(const QStringList& arguments);

}  // namespace ostrel
