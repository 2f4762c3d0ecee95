#pragma once

// hosts.json and snippets.json in the application support directory.

#include <QString>
#include <vector>

#include "core/async/task.h"
#include "core/model/host.h"
#include "core/storage/json_file.h"

namespace ostrel {

class HostStore {
public:
    explicit HostStore(QString path) : path_(std::move(path)) {}
    const QString& path() const { return path_; }

    // No file: no hosts. A file that cannot be read is copied aside and gives no hosts.
    LoadedData<std::vector<HostPtr>> load() const;
    Task<void> save(const std::vector<HostPtr>& hosts) const;

private:
    QString path_;
};

class SnippetStore {
public:
    explicit SnippetStore(QString path) : path_(std::move(path)) {}
    const QString& path() const { return path_; }

    // No file: the built-in snippets (not written until the list is first saved).
    // A file that cannot be read is copied aside and gives the built-in snippets too.
    LoadedData<std::vector<Snippet>> load() const;
    Task<void> save(const std::vector<Snippet>& snippets) const;
    static std::vector<Snippet> defaults();

private:
    QString path_;
};

}  // namespace ostrel
