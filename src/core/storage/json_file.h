#pragma once

// Every JSON file of the app is written here: the text is encoded when the write is asked
// for, goes to a temporary file in the same directory that is flushed to disk, and is then
// renamed over the target, so a reader never sees half a file. Writes to one path run one
// after another in call order on the I/O pool; each caller gets its own result.

#include <sys/types.h>
#include <QString>
#include <optional>
#include <string>

#include "core/async/task.h"
#include "core/errors/errors.h"
#include "core/util/json.h"

namespace ostrel {

Task<void> writeJsonAtomic(QString path, const Json& value);

// The blocking write behind writeJsonAtomic, for code that already runs on a worker.
// Missing folders are made 0700; the temporary file is created with `mode` before any byte
// is written. Throws FileError, also for a file kept as it is (see keepFileAsIs).
void writeFileAtomically(const QString& path, const std::string& bytes, mode_t mode = 0600);

// Refuses every later write to `path` during this run: it is damaged and no copy of it could
// be made, so it is the only copy of what it holds.
void keepFileAsIs(const QString& path);
bool isKeptAsIs(const QString& path);

// The whole file, or nullopt when it does not exist. Throws FileError when it cannot be read.
std::optional<std::string> readFileIfExists(const QString& path);

// Copies a damaged data file to path + ".damaged-" + milliseconds since the epoch (mode 0600)
// and logs one line with the reason; gives the copy's path. When no copy can be made, the
// file is kept as it is (keepFileAsIs) and nullopt is given.
std::optional<QString> setAsideDamaged(const QString& path, const QString& reason);

// What became of a data file that could not be read.
struct DamagedFileOutcome {
    std::optional<QString> setAsideAs;  // where a damaged file was copied, if it was
    bool keptAsIs = false;              // damaged, not copied, and not to be written this run
};

template <class T>
struct LoadedData : DamagedFileOutcome {
    T value;
};

// Reads a JSON data file through `parse`. A missing file gives `whenMissing`; a file that
// cannot be read or parsed is copied aside (or, if that fails, kept as it is) and gives
// `whenDamaged`.
template <class T, class Parse>
LoadedData<T> loadDataFile(const QString& path, Parse parse, T whenMissing, T whenDamaged) {
    try {
        auto text = readFileIfExists(path);
        if (!text) return {{}, std::move(whenMissing)};
        return {{}, parse(parseJson(*text, QStringLiteral("the file")))};
    } catch (const std::exception& e) {
        auto copy = setAsideDamaged(path, QString::fromUtf8(e.what()));
        return {{copy, !copy}, std::move(whenDamaged)};
    }
}

}  // namespace ostrel
