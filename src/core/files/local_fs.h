#pragma once

// The local disk. Every system call runs on the I/O pool; results come back on the UI loop.

#include "core/files/fs.h"

namespace ostrel {

class LocalFs final : public Fs {
public:
    Task<std::vector<FsEntry>> list(QString folder) override;
    Task<std::optional<FsEntry>> stat(QString path) override;
    Task<std::optional<FsEntry>> lstat(QString path) override;
    std::shared_ptr<ByteSource> read(QString path) override;
    Task<void> write(QString path, std::shared_ptr<ByteSource> source, WriteOptions options = {}) override;
    Task<void> rename(QString from, QString to) override;
    Task<void> replace(QString from, QString to) override;
    Task<void> remove(QString path) override;
    Task<void> chmod(QString path, int mode) override;
    Task<QString> home() override;
    Task<void> mkdir(QString path) override;
    bool isRemote() const override { return false; }
    bool sameSystem(const Fs& other) const override;
    Task<std::optional<QString>> identity(QString path) override;

    // Bytes per chunk of `read`.
    static constexpr qsizetype kChunk = 256 * 1024;
};

}  // namespace ostrel
