// The SFTP client against OpenSSH's own sftp-server: each request, the errors it answers,
// large files through the pipelined streams, and the session ending under pending requests.

#include <QDir>
#include <QFileInfo>

#include "sftp_test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {
// Requests take paths as bytes, so QString paths are encoded the way Qt encodes local file names;
// both sides then name the same file.
QByteArray local(const QString& path) { return QFile::encodeName(path); }
}  // namespace

TEST_F(SftpTest, EveryRequestRoundTrips) {
    auto sshd = startSshd();
    auto sftp = openSftp(*sshd);
    EXPECT_TRUE(sftp->hasPosixRename());
    const QString home = sshd->home();

    // The server resolves the "/./" tail away. The comparison holds only while home() is itself
    // free of symbolic links, since those would be resolved too.
    EXPECT_EQ(waitFor(sftp->realPath(local(home + "/./"))), local(home));

    const QByteArray dir = local(home + "/dir");
    // 0750 survives a usual umask of 022, so the mode read back can be compared exactly.
    waitFor(sftp->mkdir(dir, SftpAttrs{.permissions = 0750}));
    const SftpAttrs dirAttrs = waitFor(sftp->stat(dir));
    EXPECT_TRUE(dirAttrs.isDir());
    // The mask drops the file type bits, which share this field with the permissions.
    EXPECT_EQ(*dirAttrs.permissions & 0777, 0750u);

    const QByteArray file = dir + "/file";
    const SftpHandle handle =
        waitFor(sftp->openFile(file, sftpopen::write | sftpopen::creat | sftpopen::trunc, SftpAttrs{.permissions = 0600}));
    waitFor(sftp->write(handle, 0, "hello "));
    // Offsets are explicit: "hello " fills bytes 0 to 5, so the second write starts at 6.
    waitFor(sftp->write(handle, 6, "world"));
    waitFor(sftp->closeHandle(handle));
    EXPECT_EQ(readBytes(home + "/dir/file"), QByteArray("hello world"));
    EXPECT_EQ(permissionsOf(home + "/dir/file"), 0600);

    const SftpHandle reading = waitFor(sftp->openFile(file, sftpopen::read));
    // Asking for 100 bytes at offset 6 of an 11-byte file gives the 5 that are left; a short read
    // is no error.
    EXPECT_EQ(waitFor(sftp->read(reading, 6, 100)), QByteArray("world"));
    EXPECT_EQ(waitFor(sftp->read(reading, 11, 100)), QByteArray());  // end of file
    waitFor(sftp->closeHandle(reading));

    const SftpAttrs fileAttrs = waitFor(sftp->stat(file));
    EXPECT_TRUE(fileAttrs.isRegular());
    EXPECT_EQ(fileAttrs.size, 11u);
    EXPECT_TRUE(fileAttrs.mtime.has_value());

    waitFor(sftp->setStat(file, SftpAttrs{.permissions = 0644}));
    EXPECT_EQ(permissionsOf(home + "/dir/file"), 0644);
    // Protocol version 3 carries both times under a single flag, so they are set as a pair.
    waitFor(sftp->setStat(file, SftpAttrs{.atime = 1000, .mtime = 2000}));
    EXPECT_EQ(waitFor(sftp->stat(file)).mtime, 2000u);

    ASSERT_TRUE(QFile::link(home + "/dir", home + "/link"));
    // The same link seen twice: lstat describes the link itself, stat follows it to the directory.
    EXPECT_TRUE(waitFor(sftp->lstat(local(home + "/link"))).isLink());
    EXPECT_TRUE(waitFor(sftp->stat(local(home + "/link"))).isDir());

    std::vector<QByteArray> names;
    const SftpHandle listing = waitFor(sftp->openDir(local(home)));
    // A listing may arrive in several batches; an empty optional, not an empty batch, ends the
    // loop.
    while (auto batch = waitFor(sftp->readDir(listing)))
        for (const SftpName& name : *batch) names.push_back(name.filename);
    waitFor(sftp->closeHandle(listing));
    // The server promises no order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<QByteArray>{".", "..", "dir", "link"}));

    const QByteArray moved = local(home + "/moved");
    // Moving the file out also empties dir, which the rmdir at the end depends on.
    waitFor(sftp->rename(file, moved));
    EXPECT_EQ(readBytes(home + "/moved"), QByteArray("hello world"));
    writeBytes(home + "/other", "other");
    // A plain rename does not replace; posix-rename does.
    EXPECT_EQ(statusError(sftp->rename(local(home + "/other"), moved))->code, sftpfx::failure);
    waitFor(sftp->posixRename(local(home + "/other"), moved));
    EXPECT_EQ(readBytes(home + "/moved"), QByteArray("other"));

    waitFor(sftp->remove(moved));
    EXPECT_FALSE(QFileInfo::exists(home + "/moved"));
    // Removing the link leaves its target in place, so dir is still there for rmdir.
    waitFor(sftp->remove(local(home + "/link")));
    waitFor(sftp->rmdir(dir));
    EXPECT_FALSE(QFileInfo::exists(home + "/dir"));
}

TEST_F(SftpTest, StatusErrorsCarryCodeRequestAndPath) {
    auto sshd = startSshd();
    auto sftp = openSftp(*sshd);
    const QString home = sshd->home();
    // One call prepares two cases: "full" already exists for mkdir, and "inner" keeps it from
    // being empty for rmdir.
    QDir(home).mkpath(QStringLiteral("full/inner"));
    // call is a function so that a row's request is made only when the loop reaches it, under that
    // row's trace. discardValue gives requests with a result the same Task<void> type as the
    // others.
    struct Case {
        const char* name;
        std::function<Task<void>()> call;
        quint32 code;
        QString start;
    };
    const QByteArray missing = local(home + "/missing");
    // Version 3 has no codes for "not empty" or "already exists", so both come back as the general
    // failure. The lambdas capture by reference, so sftp, home and missing must outlive the table.
    const std::vector<Case> cases = {
        {"stat", [&] { return discardValue(sftp->stat(missing)); }, sftpfx::noSuchFile, "stat " + home + "/missing: "},
        {"lstat", [&] { return discardValue(sftp->lstat(missing)); }, sftpfx::noSuchFile, "lstat "},
        {"open", [&] { return discardValue(sftp->openFile(missing, sftpopen::read)); }, sftpfx::noSuchFile, "open "},
        {"opendir", [&] { return discardValue(sftp->openDir(missing)); }, sftpfx::noSuchFile, "opendir "},
        {"remove", [&] { return sftp->remove(missing); }, sftpfx::noSuchFile, "remove "},
        {"rmdir not empty", [&] { return sftp->rmdir(local(home + "/full")); }, sftpfx::failure, "rmdir "},
        {"mkdir exists", [&] { return sftp->mkdir(local(home + "/full")); }, sftpfx::failure, "mkdir "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = statusError(c.call());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, c.code);
        EXPECT_TRUE(error->message().startsWith(c.start)) << error->message().toStdString();
        EXPECT_FALSE(error->serverMessage.isEmpty());
    }
    // An error status ends only its own request; after seven of them the session must still be
    // usable.
    EXPECT_TRUE(sftp->isOpen());
}

TEST_F(SftpTest, PermissionDeniedIsItsOwnCode) {
    if (!Sshd::ensurePasswordUser()) GTEST_SKIP() << "cannot make the password user";
    SshdOptions serverOptions;
    serverOptions.passwordLogin = true;
    auto sshd = startSshd(serverOptions);
    ConnectOptions options = optionsFor(*sshd);
    options.user = Sshd::passwordUser();
    options.identities.reset();
    options.password = Sshd::password();
    auto ssh = waitFor(connectSsh(options)).client;
    auto sftp = waitFor(SftpClient::open(ssh));
    // The server's folder is root's alone.
    const QByteArray hidden = local(sshd->dir() + "/sshd_config");
    EXPECT_EQ(statusError(sftp->stat(hidden))->code, sftpfx::permissionDenied);
    // A missing name gives the same code as an existing one: without search permission on the
    // folder, the lookup is refused before existence is known.
    EXPECT_EQ(statusError(sftp->stat(local(sshd->dir() + "/missing")))->code, sftpfx::permissionDenied);
    // Here the folder can be searched, and the refusal comes from the file's own mode when it is
    // opened.
    EXPECT_EQ(statusError(sftp->openFile("/etc/shadow", sftpopen::read))->code, sftpfx::permissionDenied);
}

TEST_F(SftpTest, LargeFileBothWaysByteExactWithRequestsInFlight) {
    auto sshd = startSshd();
    auto sftp = openSftp(*sshd);
    const QString source = sshd->home() + "/source";
    const QByteArray content = patternBytes(20 * 1000 * 1000 + 12345);
    writeBytes(source, content);

    auto reader = waitFor(SftpFileReader::open(sftp, local(source)));
    // Checked before the first next(): opening alone must already have sent several reads ahead.
    EXPECT_GT(sftp->requestsPending(), 1);
    QByteArray downloaded;
    while (auto chunk = waitFor(reader->next())) downloaded += *chunk;
    waitFor(reader->close());
    // Compared inside EXPECT_TRUE so that a mismatch prints the size received, not 20 MB of bytes.
    EXPECT_TRUE(downloaded == content) << downloaded.size();

    // Chunks of an odd size, as a local file stream might hand them out.
    const QString target = sshd->home() + "/target";
    auto writer = waitFor(SftpFileWriter::open(sftp, local(target), sftpopen::creat | sftpopen::trunc));
    int mostInFlight = 0;
    // 20,012,345 bytes make 200 full chunks and a last one of 11,745, where mid() stops at the end
    // of the content.
    for (qsizetype at = 0; at < content.size(); at += 100003) {
        waitFor(writer->write(content.mid(at, 100003)));
        // Sampled after each write has completed: a finished write() may leave requests
        // unanswered, and finish() is what waits for them.
        mostInFlight = std::max(mostInFlight, int(sftp->requestsPending()));
    }
    waitFor(writer->finish());
    EXPECT_GT(mostInFlight, 1);
    EXPECT_EQ(sftp->requestsPending(), 0);
    EXPECT_TRUE(readBytes(target) == content);
}

TEST_F(SftpTest, EmptyFileAndFileOfExactlyOneRequest) {
    auto sshd = startSshd();
    auto sftp = openSftp(*sshd);
    // The full-length case returns a whole request of data, so the end shows only on a later read.
    // Going on to size 1 reuses the path, and any leftover bytes would break the comparison.
    for (const qsizetype size : {qsizetype(0), qsizetype(SftpFileReader::requestLength), qsizetype(1)}) {
        SCOPED_TRACE(size);
        const QString path = sshd->home() + "/f";
        const QByteArray content = patternBytes(size, quint32(size));
        writeBytes(path, content);
        auto reader = waitFor(SftpFileReader::open(sftp, local(path)));
        QByteArray got;
        while (auto chunk = waitFor(reader->next())) got += *chunk;
        waitFor(reader->close());
        EXPECT_EQ(got, content);
    }
}

TEST_F(SftpTest, ConnectionLostMidTransferFailsEveryPendingRequest) {
    auto sshd = startSshd();
    auto sftp = openSftp(*sshd);
    const QString source = sshd->home() + "/source";
    writeBytes(source, patternBytes(8 * 1000 * 1000));
    auto reader = waitFor(SftpFileReader::open(sftp, local(source)));
    ASSERT_TRUE(waitFor(reader->next()));
    // Kept without waiting, so that the connection drops before its result is collected.
    Task<SftpAttrs> pendingStat = sftp->stat(local(source));
    sshd->killConnections();
    // Chunks that arrived before the loss may still be handed out, hence the loop. It must end in
    // an error: a normal end would pass a truncated file off as complete.
    EXPECT_THROW(
        {
            while (waitFor(reader->next())) {
            }
        },
        SftpError);
    EXPECT_THROW(waitFor(pendingStat), SftpError);
    EXPECT_FALSE(sftp->isOpen());
    // Later requests fail at once.
    EXPECT_THROW(waitFor(sftp->stat("/")), SftpError);
}

TEST_F(SftpTest, ClosingTheClientFailsPendingRequestsAndWrites) {
    auto sshd = startSshd();
    auto sftp = openSftp(*sshd);
    auto writer = waitFor(SftpFileWriter::open(sftp, local(sshd->home() + "/t"), sftpopen::creat));
    // 16 MiB in one write, not waited for, so that close() comes while the transfer is unfinished.
    Task<void> writing = writer->write(patternBytes(16 * 1024 * 1024));
    Task<QByteArray> home = sftp->realPath(".");
    sftp->close();
    EXPECT_THROW(waitFor(home), SftpError);
    // The error may surface in the write or only in finish(), so either one satisfies the check.
    EXPECT_THROW(
        {
            waitFor(writing);
            waitFor(writer->finish());
        },
        SftpError);
    waitFor(writer->abort());  // never fails
}
