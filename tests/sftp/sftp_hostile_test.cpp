// Servers that break the protocol: the session ends with an error, at once and without
// buffering what they claim to send; short reads are asked again for the rest.

#include "sftp_test_support.h"
#include "support/fake_clock.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// An sshd whose sessions all run the misbehaving server in `mode`.
SshdOptions fakeServer(const char* mode) {
    SshdOptions options;
    options.extraConfig = QStringLiteral("ForceCommand %1 %2").arg(QStringLiteral(OSTREL_FAKE_SFTP_SERVER),
                                                                  QLatin1String(mode));
    return options;
}

long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

TEST_F(SftpTest, ShortReadsAreAskedAgainForTheRest) {
    auto sshd = startSshd(fakeServer("short"));
    auto sftp = openSftp(*sshd);
    EXPECT_FALSE(sftp->hasPosixRename());
    auto reader = waitFor(SftpFileReader::open(sftp, "/any"));
    QByteArray got;
    while (auto chunk = waitFor(reader->next())) {
        EXPECT_LE(chunk->size(), 1000);
        got += *chunk;
    }
    waitFor(reader->close());
    ASSERT_EQ(got.size(), 100000);
    for (qsizetype i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], char((i * 7 + 13) % 251)) << "at " << i;
}

TEST_F(SftpTest, ProtocolBreachesFailWithoutBuffering) {
    struct Case {
        const char* mode;
        bool endsSession;  // a framing breach leaves no way to find the next packet
    };
    for (const auto& [mode, endsSession] : {Case{"huge-packet", true}, Case{"many-names", false},
                                            Case{"unknown-id", true}}) {
        SCOPED_TRACE(mode);
        auto sshd = startSshd(fakeServer(mode));
        auto sftp = openSftp(*sshd);
        const long rssBefore = peakRssKb();
        bool closedSignal = false;
        QObject::connect(sftp.get(), &SftpClient::closed, [&] { closedSignal = true; });
        Task<std::optional<std::vector<SftpName>>> listing = sftp->readDir("h");
        try {
            waitFor(listing);
            ADD_FAILURE() << "no error";
        } catch (const SftpStatusError& e) {
            ADD_FAILURE() << "status error: " << e.what();
        } catch (const SftpError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("SFTP"))) << e.what();
        }
        EXPECT_EQ(closedSignal, endsSession);
        EXPECT_EQ(sftp->isOpen(), !endsSession);
        // Neither 2 GiB nor 2^31 names were set aside.
        EXPECT_LT(peakRssKb() - rssBefore, 64 * 1024);
    }
}

TEST_F(SftpTest, ServerThatNeverAnswersTimesOut) {
    auto sshd = startSshd(fakeServer("silent"));
    auto ssh = connect(*sshd);
    FakeClock clock;
    Task<std::shared_ptr<SftpClient>> opening = SftpClient::open(ssh, clock);
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() > 0; }));
    EXPECT_FALSE(opening.isDone());
    clock.advance(ssh->limits().channelOpen);
    EXPECT_THROW(waitFor(opening), TimeoutError);
    EXPECT_TRUE(ssh->isOpen());  // only the SFTP channel is given up
}
