// The agent stand-in on its own, spoken to directly (no SSH): it must be a faithful peer.

#include <gtest/gtest.h>

#include <QProcess>

#include "ostrel_core/frames.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;
using Json = nlohmann::ordered_json;

namespace {

class Attach {
public:
    explicit Attach(const QString& home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(OSTREL_AGENT_STANDIN), {QStringLiteral("attach")});
        process.waitForStarted();
    }
    // End of input tells the child that the connection is gone. It gets 3 s to leave by itself and
    // is killed after that; the last wait makes sure the process has ended before the QProcess is
    // destroyed.
    ~Attach() {
        process.closeWriteChannel();
        if (!process.waitForFinished(3000)) process.kill();
        process.waitForFinished();
    }
    void send(const Bytes& frame) {
        process.write(reinterpret_cast<const char*>(frame.data()),
                      static_cast<qint64>(frame.size()));
    }
    // Starts from a complete greeting for an 80x24 terminal and lets `fields` add to it or replace
    // its values, so a test names just what matters to it.
    void hello(Json fields) {
        Json hello{{"v", 1}, {"cols", 80}, {"rows", 24}, {"term", "xterm-256color"}};
        for (auto& [key, value] : fields.items()) hello[key] = value;
        send(encodeJson(FrameType::hello, hello));
    }
    // Frames until `done` says so (or 10 s pass).
    template <class Done>
    std::vector<Frame> readUntil(Done done) {
        // Holds the frames of this call alone: a later call starts empty again. After a timeout
        // the caller gets whatever arrived, possibly nothing, so check before using front().
        std::vector<Frame> frames;
        QElapsedTimer timer;
        timer.start();
        while (!done(frames) && timer.elapsed() < 10000) {
            // Waits in slices of 100 ms so that the 10 s limit is looked at even when the child
            // stays silent.
            process.waitForReadyRead(100);
            const QByteArray bytes = process.readAllStandardOutput();
            for (Frame& frame : parser.add(ByteView(
                     reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size())))
                frames.push_back(std::move(frame));
        }
        return frames;
    }
    QProcess process;
    // One parser serves the whole connection, because a read can end in the middle of a frame.
    FrameParser parser;
};

bool hasType(const std::vector<Frame>& frames, FrameType type) {
    return std::any_of(frames.begin(), frames.end(),
                       [type](const Frame& f) { return f.type() == type; });
}

std::string outputOf(const std::vector<Frame>& frames) {
    std::string out;
    for (const Frame& f : frames)
        if (f.type() == FrameType::output) out += asString(f.data().bytes);
    return out;
}

}  // namespace

TEST(AgentStandin, NewSessionRunsToItsExit) {
    TempDir home;
    Attach attach(home.path());
    attach.hello({{"session", "new"}, {"offset", 0}, {"cmd", "printf 'hi\\n'; exit 3"}});
    const auto frames = attach.readUntil([](const auto& f) { return hasType(f, FrameType::exit); });
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().type(), FrameType::welcome);
    EXPECT_EQ(frames.front().json()["head_offset"], 0);
    // The command writes a bare \n; the \r\n is what a terminal makes of it.
    EXPECT_EQ(outputOf(frames), "hi\r\n");
    EXPECT_EQ(frames.back().json()["code"], 3);
}

TEST(AgentStandin, SessionsOutliveTheirConnectionAndResumeAtAnOffset) {
    TempDir home;
    std::string id;
    {
        Attach first(home.path());
        first.hello({{"session", "new"},
                     {"offset", 0},
                     {"cmd", "printf 'one two three\\n'; read line; echo \"got $line\""}});
        // "one two three" is 13 bytes and \r\n adds 2, which gives 15. The command then blocks in
        // `read line`, so the session is still running when this connection closes.
        const auto frames = first.readUntil([](const auto& f) { return outputOf(f).size() >= 15; });
        id = frames.front().json()["session"];
        EXPECT_EQ(outputOf(frames), "one two three\r\n");
    }  // the connection goes; the session stays
    Attach second(home.path());
    second.hello({{"session", id}, {"offset", 4}});
    // Offset 4 skips "one ", so 15 - 4 = 11 bytes are left to replay.
    auto frames = second.readUntil([](const auto& f) { return outputOf(f).size() >= 11; });
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().json()["head_offset"], 15);  // what was there before is history
    EXPECT_EQ(outputOf(frames), "two three\r\n");
    // \r is what the Enter key sends; it completes the line that `read` has been waiting for since
    // the first connection.
    second.send(encodeFrame(FrameType::input, asBytes("x\r")));
    second.send(encodeFrame(FrameType::ping));
    frames = second.readUntil([](const auto& f) { return hasType(f, FrameType::exit); });
    EXPECT_TRUE(hasType(frames, FrameType::pong));
    // Searched for rather than compared whole, since the typed text may be echoed in the output
    // too.
    EXPECT_NE(outputOf(frames).find("got x"), std::string::npos);
}

TEST(AgentStandin, UnknownSessionIsAnError) {
    TempDir home;
    Attach attach(home.path());
    attach.hello({{"session", "s-gone"}, {"offset", 0}});
    const auto frames = attach.readUntil([](const auto& f) { return !f.empty(); });
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type(), FrameType::error);
    EXPECT_EQ(frames[0].json()["message"], "no such session");
}
