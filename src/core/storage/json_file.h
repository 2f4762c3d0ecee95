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
// The temporary file is created with `mode` before any byte is written. Throws FileError.
void writeFileAtomically(const QString& path, const std::string& bytes, mode_t mode = 0666);

// The whole file, or nullopt when it does not exist. Throws FileError when it cannot be read.
std::optional<std::string> readFileIfExists(const QString& path);

// Copies a damaged data file to path + ".damaged-" + milliseconds since the epoch and logs
// one line with the reason; gives the copy's path.
QString setAsideDamaged(const QString& path, const QString& reason);

template <class T>
struct LoadedData {
    T value;
    std::optional<QString> setAsideAs;  // where a damaged file was copied, if it was
};

// Reads a JSON data file through `parse`. A missing file gives `whenMissing`; a file that
// cannot be read or parsed is copied aside and gives `whenDamaged`.
template <class T, class Parse>
LoadedData<T> loadDataFile(const QString& path, Parse parse, T whenMissing, T whenDamaged) {
    try {
        auto text = readFileIfExists(path);
        if (!text) return {std::move(whenMissing), std::nullopt};
        return {parse(parseJson(*text, QStringLiteral("the file"))), std::nullopt};
    } catch (const std::exception& e) {
        return {std::move(whenDamaged), setAsideDamaged(path, QString::fromUtf8(e.what()))};
    }
}

}  // namespace ostrel
