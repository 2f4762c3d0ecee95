#pragma once

// The server's disk over an SFTP session. The session belongs to whoever opened it (the file
// manager screen closes it after the transfer queue has stopped); this only uses it.

#include <memory>

#include "core/files/fs.h"

namespace ostrel {

class SftpClient;

class SftpFs final : public Fs {
public:
    explicit SftpFs(std::shared_ptr<SftpClient> client);

    const std::shared_ptr<SftpClient>& client() const { return client_; }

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
    bool isRemote() const override { return true; }
    bool sameSystem(const Fs& other) const override;
    Task<std::optional<QString>> identity(QString path) override;

    // STAT requests in flight at once for the links of one listing.
    static constexpr int kLinkStatsInFlight = 64;

private:
    static Task<std::vector<FsEntry>> listWith(std::shared_ptr<SftpClient> client, QString folder);
    static Task<std::optional<FsEntry>> statWith(std::shared_ptr<SftpClient> client, QString path, bool follow);
    static Task<void> writeWith(std::shared_ptr<SftpClient> client, QString path,
                                std::shared_ptr<ByteSource> source, WriteOptions options);
    static Task<void> replaceWith(std::shared_ptr<SftpClient> client, QString from, QString to);
    static Task<void> removeWith(std::shared_ptr<SftpClient> client, QString path);
    static Task<std::optional<QString>> identityWith(std::shared_ptr<SftpClient> client, QString path);
    static Task<QString> homeWith(std::shared_ptr<SftpClient> client);

    std::shared_ptr<SftpClient> client_;
};

}  // namespace ostrel
