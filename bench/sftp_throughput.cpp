// MB/s of a large file down and up through our SFTP client (to and from a local file) next
// to OpenSSH's `sftp -b` and `scp` on the same sshd with the same cipher; peak memory; a
// listing of a 10,000-file folder next to `sftp ls -l`. Then the transfers again through a
// relay that delays each direction by 20 ms.
//
// OSTREL_BENCH_SFTP_MB (default 1024) sets the file size, OSTREL_BENCH_SFTP_DELAY_MB
// (default 256) the size over the delayed link, OSTREL_BENCH_SFTP_RUNS (default 3) the
// rounds whose median is shown; OSTREL_BENCH_SFTP_REQUESTS and
// OSTREL_BENCH_SFTP_LENGTH the reads in flight and their length, OSTREL_BENCH_SFTP_WRITE_…
// the same for writes, for tuning.

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "bench_support.h"
#include "core/files/local_fs.h"
#include "core/files/sftp_client.h"
#include "core/files/sftp_fs.h"
#include "core/ssh/ssh_client.h"
#include "delay_proxy.h"
#include "ssh_bench_setup.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

// Upper bound for one transfer, used both for our own waits and, in milliseconds, for the sftp and
// scp processes.
constexpr auto kLimit = std::chrono::minutes(20);
// Given to sftp and scp with -c and to the servers as their only cipher. Our client sets none
// itself, so the server's list is what holds it to the same one.
const QString kCipher = QStringLiteral("aes128-gcm@openssh.com");

// Unset, non-numeric, zero and negative values all give the fallback: "64" gives 64, while "0" and
// "64x" do not count.
qint64 envNumber(const char* name, qint64 fallback) {
    const QByteArray value = qgetenv(name);
    bool ok = false;
    const qint64 n = value.toLongLong(&ok);
    return ok && n > 0 ? n : fallback;
}

// Linux reports ru_maxrss in KiB, hence the division by 1024. It is a high-water mark that does
// not fall when memory is freed, and RUSAGE_SELF leaves out the sftp and scp child processes.
double peakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;
}

bool makeFile(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    // The fixed seed gives the same bytes in each round, so rounds differ in timing and not in
    // content.
    QRandomGenerator rng(42);
    for (qint64 done = 0; done < bytes;) {
        rng.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        // The last block is cut to what remains: 2.5 MiB is written as 1, 1 and 0.5 MiB. A short
        // write fails the whole call.
        const qint64 n = std::min<qint64>(block.size(), bytes - done);
        if (file.write(block.constData(), n) != n) return false;
        done += n;
    }
    return true;
}

Task<void> download(std::shared_ptr<SftpClient> sftp, QByteArray remote, QString local) {
    QFile file(local);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write");
    Task<std::unique_ptr<SftpFileReader>> opening = SftpFileReader::open(sftp, remote);
    std::unique_ptr<SftpFileReader> reader = co_await opening;
    for (;;) {
        Task<std::optional<QByteArray>> next = reader->next();
        std::optional<QByteArray> chunk = co_await next;
        // An empty optional, not an empty chunk, marks the end of the file.
        if (!chunk) break;
        file.write(*chunk);
    }
    Task<void> closing = reader->close();
    co_await closing;
}

Task<void> upload(std::shared_ptr<SftpClient> sftp, QString local, QByteArray remote) {
    QFile file(local);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read");
    // Creates the remote file if it is missing and empties it if it exists, so no old tail can
    // upset the size check afterwards.
    Task<std::unique_ptr<SftpFileWriter>> opening =
        SftpFileWriter::open(sftp, remote, sftpopen::creat | sftpopen::trunc);
    std::unique_ptr<SftpFileWriter> writer = co_await opening;
    for (;;) {
        QByteArray chunk = file.read(256 * 1024);
        // An empty read ends the loop. Whether the whole file went over is decided by the caller,
        // which compares sizes.
        if (chunk.isEmpty()) break;
        Task<void> writing = writer->write(std::move(chunk));
        co_await writing;
    }
    // Awaited within the caller's timed span, so whatever the writer still has to settle counts
    // towards the upload time.
    Task<void> finishing = writer->finish();
    co_await finishing;
}

// The path the transfer queue copies by: the SFTP file system's chunks into a local write
// on the I/O pool, and a local read into an SFTP write.
Task<void> downloadThroughFs(std::shared_ptr<SftpClient> sftp, QString remote, QString local) {
    // Both file systems are locals of the coroutine frame, so they stay alive until the awaited
    // write is done, including while the read side is still being drawn on.
    SftpFs server(sftp);
    LocalFs disk;
    Task<void> writing = disk.write(local, server.read(remote));
    co_await writing;
}

Task<void> uploadThroughFs(std::shared_ptr<SftpClient> sftp, QString local, QString remote) {
    SftpFs server(sftp);
    LocalFs disk;
    Task<void> writing = server.write(remote, disk.read(local));
    co_await writing;
}

Task<qint64> listFolder(std::shared_ptr<SftpClient> sftp, QByteArray path) {
    Task<SftpHandle> opening = sftp->openDir(path);
    SftpHandle handle = co_await opening;
    qint64 count = 0;
    for (;;) {
        Task<std::optional<std::vector<SftpName>>> reading = sftp->readDir(handle);
        std::optional<std::vector<SftpName>> names = co_await reading;
        // Only an empty optional ends the listing; a batch with no names would add 0 and the loop
        // would ask again.
        if (!names) break;
        count += qint64(names->size());
    }
    Task<void> closing = sftp->closeHandle(handle);
    co_await closing;
    co_return count;
}

double seconds(const QElapsedTimer& timer) { return elapsedMs(timer) / 1000; }

// Holds the set-up by reference, so that must outlive it. The direct and the delayed runs differ
// only in the port. Paths under remoteDir are opened directly as well as through the server, which
// works because both share one disk.
struct Bench {
    SshBenchSetup& setup;
    QString remoteDir;  // the server's disk (loopback: ours too)
    QString localDir;
    int port = 0;       // where to connect: the sshd or the relay

    // Options of both sftp and scp.
    QStringList sshArgs() const {
        // The configuration file already names the sshd's port for this host, but an option on the
        // command line wins over it. That is how the same file also serves for the relay.
        return {QStringLiteral("-F"), setup.sshConfig, QStringLiteral("-P"), QString::number(port),
                QStringLiteral("-c"), kCipher};
    }

    // Seconds of an `sftp -b` batch, less what an empty batch takes (log-in and set-up).
    double sftpBatch(const QString& commands, bool subtractSetup = true) const {
        auto run = [this](const QString& batch) {
            const QString batchFile = localDir + "/batch";
            QFile f(batchFile);
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            f.write(batch.toUtf8());
            // Closing flushes QFile's buffer; sftp starts next and has to find the whole batch on
            // disk.
            f.close();
            QProcess sftp;
            sftp.setStandardOutputFile(QProcess::nullDevice());
            QElapsedTimer timer;
            timer.start();
            sftp.start(QStringLiteral("sftp"), sshArgs() + QStringList{QStringLiteral("-q"), QStringLiteral("-b"),
                                                                            batchFile, QStringLiteral("target")});
            sftp.waitForFinished(int(std::chrono::milliseconds(kLimit).count()));
            if (sftp.exitCode() != 0) {
                std::fprintf(stderr, "sftp failed: %s\n", sftp.readAllStandardError().constData());
                return -1.0;
            }
            return seconds(timer);
        };
        // The timer in run also covers process start and log-in, so a batch that only asks for the
        // directory measures that share. If it takes 0.3 s and the real batch 2.3 s, the result is
        // 2.0 s.
        const double setupTime = subtractSetup ? run(QStringLiteral("pwd\n")) : 0;
        return run(commands) - setupTime;
    }

    double scp(const QString& from, const QString& to) const {
        auto run = [this](const QString& a, const QString& b) {
            QProcess scp;
            QElapsedTimer timer;
            timer.start();
            scp.start(QStringLiteral("scp"), sshArgs() + QStringList{QStringLiteral("-q"), a, b});
            scp.waitForFinished(int(std::chrono::milliseconds(kLimit).count()));
            if (scp.exitCode() != 0) {
                std::fprintf(stderr, "scp failed: %s\n", scp.readAllStandardError().constData());
                return -1.0;
            }
            return seconds(timer);
        };
        // The set-up: a copy of an empty file the same way.
        QFile::remove(localDir + "/empty");
        // The temporary QFile creates the file and closes it at the end of the statement, leaving
        // it empty.
        QFile(remoteDir + "/empty").open(QIODevice::WriteOnly);
        // One small download stands for the set-up in both directions, since log-in and process
        // start do not depend on which way the file goes.
        const double setupTime = run("target:" + remoteDir + "/empty", localDir + "/empty");
        return run(from, to) - setupTime;
    }

    // Logs in anew on each call, replacing the sshd's port with the one under test. Callers start
    // their timers after it returns, which matches the set-up time taken off for sftp and scp.
    std::shared_ptr<SftpClient> connectOurs() const {
        ConnectOptions options = setup.options(false);
        options.port = port;
        Connected connected = test::waitFor(connectSsh(options));
        return test::waitFor(SftpClient::open(connected.client));
    }
};

// Rates in MB/s, with -1 for a transfer whose copy has the wrong size. The order of the fields
// matters, because transfers fills them by position.
struct Rates {
    // ours: through the file systems as the queue copies; client: the SFTP client alone.
    double oursDown = 0, oursUp = 0, clientDown = 0, clientUp = 0, sftpDown = 0, sftpUp = 0, scpDown = 0,
           scpUp = 0;
};

// Compares sizes only, not contents. A missing file has size 0, so a copy that was never made does
// not match a source with data in it.
bool sameSize(const QString& a, const QString& b) {
    return QFileInfo(a).size() == QFileInfo(b).size();
}

// Runs four pairs, each a download followed by an upload of the file just fetched, so the local
// copy must stay until its upload is done. Both copies are removed after each pair, so that every
// transfer starts without an existing destination. Throws if the source cannot be made.
Rates transfersOnce(const Bench& b, qint64 bytes) {
    Rates r;
    // MB here means a million bytes, while sizes are set in MiB: 1024 MiB is 1073.7 MB, so a
    // transfer of 2 s gives 536.9 MB/s.
    const double mb = double(bytes) / 1e6;
    const QString source = b.remoteDir + "/source";
    const QString back = b.remoteDir + "/uploaded";
    const QString local = b.localDir + "/downloaded";
    QFile::remove(source);
    if (!makeFile(source, bytes)) throw std::runtime_error("cannot make the file");
    // Read it once so that every run finds it in the page cache.
    {
        QFile warm(source);
        warm.open(QIODevice::ReadOnly);
        while (!warm.read(1 << 20).isEmpty()) {
        }
    }

    auto sftp = b.connectOurs();
    QElapsedTimer timer;
    timer.start();
    test::waitFor(download(sftp, QFile::encodeName(source), local), kLimit);
    // The size check keeps a broken-off transfer from showing up as a very fast one.
    r.clientDown = sameSize(source, local) ? mb / seconds(timer) : -1;
    timer.restart();
    test::waitFor(upload(sftp, local, QFile::encodeName(back)), kLimit);
    r.clientUp = sameSize(source, back) ? mb / seconds(timer) : -1;
    QFile::remove(local);
    QFile::remove(back);

    // The same session is used again, now through the file system classes, so the difference from
    // the client figures is what that layer costs.
    timer.restart();
    test::waitFor(downloadThroughFs(sftp, source, local), kLimit);
    r.oursDown = sameSize(source, local) ? mb / seconds(timer) : -1;
    timer.restart();
    test::waitFor(uploadThroughFs(sftp, local, back), kLimit);
    r.oursUp = sameSize(source, back) ? mb / seconds(timer) : -1;
    // Closed before the command-line tools take their turn.
    sftp->close();
    QFile::remove(local);
    QFile::remove(back);

    r.sftpDown = mb / b.sftpBatch(QStringLiteral("get %1 %2\n").arg(source, local));
    if (!sameSize(source, local)) r.sftpDown = -1;
    // Sends the local file that the get above fetched.
    r.sftpUp = mb / b.sftpBatch(QStringLiteral("put %1 %2\n").arg(local, back));
    if (!sameSize(source, back)) r.sftpUp = -1;
    QFile::remove(back);
    QFile::remove(local);

    r.scpDown = mb / b.scp("target:" + source, local);
    if (!sameSize(source, local)) r.scpDown = -1;
    r.scpUp = mb / b.scp(local, "target:" + back);
    if (!sameSize(source, back)) r.scpUp = -1;
    QFile::remove(back);
    QFile::remove(local);
    QFile::remove(source);
    return r;
}

// Each figure the median of `runs` rounds; the two sides take turns within each round.
Rates transfers(const Bench& b, qint64 bytes, int runs) {
    std::vector<Rates> all;
    for (int i = 0; i < runs; ++i) all.push_back(transfersOnce(b, bytes));
    // Takes the median of one field over all rounds. Each field is handled on its own, so the
    // result can join a download rate from one round with an upload rate from another.
    auto med = [&](double Rates::*field) {
        std::vector<double> values;
        for (const Rates& r : all) values.push_back(r.*field);
        return median(values);
    };
    // Must follow the declaration order in Rates. All fields are doubles, so the compiler would
    // accept a swapped pair without a word.
    return {med(&Rates::oursDown), med(&Rates::oursUp),   med(&Rates::clientDown), med(&Rates::clientUp),
            med(&Rates::sftpDown), med(&Rates::sftpUp),   med(&Rates::scpDown),    med(&Rates::scpUp)};
}

// A ratio above 1 means ours was faster: 110 against 100 MB/s prints 1.10. The client-alone rate
// is shown but takes no part in it.
void print(const char* label, const Rates& r) {
    std::printf("%s download: ours=%.1fMB/s (client alone %.1fMB/s) sftp=%.1fMB/s scp=%.1fMB/s ratio=%.2f\n",
                label, r.oursDown, r.clientDown, r.sftpDown, r.scpDown, r.oursDown / r.sftpDown);
    std::printf("%s upload:   ours=%.1fMB/s (client alone %.1fMB/s) sftp=%.1fMB/s scp=%.1fMB/s ratio=%.2f\n",
                label, r.oursUp, r.clientUp, r.sftpUp, r.scpUp, r.oursUp / r.sftpUp);
    // Output to a pipe or file is buffered, and the next phase can run for minutes, so finished
    // figures are pushed out now.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SshBenchSetup setup;
    // Has to be set before start(), which copies it into the options of both servers.
    setup.extraConfig = QStringLiteral("Ciphers ") + kCipher;
    if (!test::Sshd::canRun() || !setup.start()) {
        std::fprintf(stderr, "needs root and a working sshd\n");
        return 1;
    }
    // These are static settings shared by all readers and writers, so they are set before the
    // first one is opened. Passing the present value as the fallback leaves it alone when the
    // variable is not set.
    SftpFileReader::requestsInFlight = int(envNumber("OSTREL_BENCH_SFTP_REQUESTS", SftpFileReader::requestsInFlight));
    SftpFileReader::requestLength = quint32(envNumber("OSTREL_BENCH_SFTP_LENGTH", SftpFileReader::requestLength));
    SftpFileWriter::requestsInFlight =
        int(envNumber("OSTREL_BENCH_SFTP_WRITE_REQUESTS", SftpFileWriter::requestsInFlight));
    SftpFileWriter::requestLength =
        quint32(envNumber("OSTREL_BENCH_SFTP_WRITE_LENGTH", SftpFileWriter::requestLength));
    // The variable is in MiB; envNumber returns a 64-bit value, so the product does not overflow
    // an int for sizes of 2 GiB and up.
    const qint64 bytes = envNumber("OSTREL_BENCH_SFTP_MB", 1024) * 1024 * 1024;
    const qint64 delayedBytes = envNumber("OSTREL_BENCH_SFTP_DELAY_MB", 256) * 1024 * 1024;
    const int runs = int(envNumber("OSTREL_BENCH_SFTP_RUNS", 3));

    QTemporaryDir localDir;
    const QString remoteDir = setup.target->home() + "/bench";
    QDir().mkpath(remoteDir);
    Bench direct{setup, remoteDir, localDir.path(), setup.target->port()};
    std::printf("file %lld MiB, cipher %s, in flight: %d reads of %u bytes, %d writes of %u bytes; "
                "median of %d runs\n",
                bytes >> 20, kCipher.toUtf8().constData(), SftpFileReader::requestsInFlight,
                SftpFileReader::requestLength, SftpFileWriter::requestsInFlight, SftpFileWriter::requestLength,
                runs);

    std::vector<std::pair<QString, double>> ratios;
    const Rates loopback = transfers(direct, bytes, runs);
    print("loopback", loopback);
    // Read before the listing and the delayed runs, so the peak covers only what this process did
    // up to the end of the loopback rounds.
    std::printf("peak RSS after our transfers: %.1f MB\n", peakRssMb());
    ratios.push_back({"loopback download", loopback.oursDown / loopback.sftpDown});
    ratios.push_back({"loopback upload", loopback.oursUp / loopback.sftpUp});

    // A listing of 10,000 files.
    const QString folder = remoteDir + "/many";
    QDir().mkpath(folder);
    // Each temporary QFile creates an empty file and closes it at once, so no descriptors pile up
    // over the 10,000 files.
    for (int i = 0; i < 10000; ++i) QFile(folder + QStringLiteral("/file-%1").arg(i)).open(QIODevice::WriteOnly);
    {
        auto sftp = direct.connectOurs();
        QElapsedTimer timer;
        timer.start();
        const qint64 count = test::waitFor(listFolder(sftp, QFile::encodeName(folder)), kLimit);
        const double ours = elapsedMs(timer);
        const double peer = direct.sftpBatch(QStringLiteral("ls -l %1\n").arg(folder)) * 1000;
        std::printf("listing of %lld names: ours=%.0fms sftp ls -l=%.0fms ratio=%.2f\n", count, ours, peer,
                    peer / ours);
        // These are times, not rates, so the division is turned round: 200 ms for sftp against our
        // 100 ms gives 2.0, and above 1 still means ours was faster.
        ratios.push_back({"listing", peer / ours});
    }
    QDir(folder).removeRecursively();

    {
        // The relay must live for as long as the transfers that connect through its port; the
        // block ends it afterwards.
        DelayProxy proxy(setup.target->port(), std::chrono::milliseconds(20));
        Bench delayed{setup, remoteDir, localDir.path(), proxy.port()};
        std::printf("through a 20 ms relay each way, file %lld MiB\n", delayedBytes >> 20);
        const Rates slow = transfers(delayed, delayedBytes, runs);
        print("delayed", slow);
        ratios.push_back({"delayed download", slow.oursDown / slow.sftpDown});
        ratios.push_back({"delayed upload", slow.oursUp / slow.sftpUp});
    }

    // The headline is the weakest case.
    auto weakest = std::min_element(ratios.begin(), ratios.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; });
    // The list holds five ratios by now, so there is always a smallest one to name.
    std::printf("weakest case: %s\n", weakest->first.toUtf8().constData());
    const Rates& r = loopback;
    // Compares the two loopback directions only. With 95 against 100 MB/s down (0.95) and 120
    // against 100 up (1.20), the headline gets the download pair, 95 and 100.
    const bool downWeaker = r.oursDown / r.sftpDown < r.oursUp / r.sftpUp;
    headline("sftp_throughput", downWeaker ? r.oursDown : r.oursUp, downWeaker ? r.sftpDown : r.sftpUp, "MB/s");
    return 0;
}
