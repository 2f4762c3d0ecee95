/*
 * Pins the wire format of frames and the limits on reading them. A frame is one type byte, a
 * four-byte big-endian payload length, then the payload; output frames put an eight-byte
 * big-endian offset before their data. Encoders are checked byte by byte, and several tests feed
 * their result back through FrameParser, so both sides must change together. Bad input from the
 * peer must surface as FrameFormatError, either from the parser or from a Frame accessor, while
 * Utf8Stream replaces bad bytes instead of failing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ostrel_core/frames.h"

using namespace ostrel;

namespace {
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}
// Takes the first argument by value, so the frames shared by several cases stay unchanged.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
}  // namespace

TEST(Frames, ByteLayouts) {
    EXPECT_EQ(encodeFrame(FrameType::ping), bytes({10, 0, 0, 0, 0}));
    EXPECT_EQ(encodeResize(80, 24), bytes({6, 0, 0, 0, 4, 0, 80, 0, 24}));
    // Columns come first, each number as two big-endian bytes: 300 is 1*256 + 44, 1000 is 3*256 +
    // 232.
    EXPECT_EQ(encodeResize(300, 1000), bytes({6, 0, 0, 0, 4, 1, 44, 3, 232}));
    EXPECT_EQ(encodeData(FrameType::output, 0x0102030405060708ULL, asBytes("hi")),
              bytes({3, 0, 0, 0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 'h', 'i'}));
    nlohmann::ordered_json hello;
    hello["v"] = 1;
    hello["session"] = "new";
    // The explicit size 5 keeps the zero bytes of the length, which would otherwise end the
    // string; 0x17 is the 23 bytes of JSON. The ordered JSON type matters too, as the default one
    // would sort "session" before "v".
    EXPECT_EQ(asString(encodeJson(FrameType::hello, hello)),
              std::string("\x01\0\0\0\x17", 5) + R"({"v":1,"session":"new"})");
    // state: push keys only with a token, in their order.
    EXPECT_EQ(asString(encodeState(true)),
              std::string("\x10\0\0\0\x13", 5) + R"({"foreground":true})");
    const std::string withToken = asString(encodeState(std::nullopt, "t", "d", "k", "o", "pl"));
    EXPECT_EQ(
        withToken.substr(5),
        R"({"push_token":"t","push_device":"d","push_key":"k","push_owner":"o","lang":"pl"})");
    EXPECT_EQ(asString(encodeState(std::nullopt, std::nullopt, "d", "k", "o", "pl")).substr(5),
              "{}");
    // Type byte = position + 1; names for the log.
    EXPECT_EQ(static_cast<int>(FrameType::state), 16);
    EXPECT_EQ(frameTypeName(FrameType::fg), "fg");
}

TEST(Frames, PayloadLimitBothWays) {
    const Bytes largest(kMaxFramePayload, 'x');
    const Bytes frame = encodeFrame(FrameType::input, largest);
    EXPECT_EQ(frame.size(), kMaxFramePayload + 5);
    FrameParser parser;
    auto frames = parser.add(frame);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload().size(), kMaxFramePayload);

    // The limit is inclusive: the exact size passed above, and one byte more is refused before
    // anything is sent.
    EXPECT_THROW(encodeFrame(FrameType::input, Bytes(kMaxFramePayload + 1, 'x')),
                 std::invalid_argument);
    FrameParser strict;
    // Only the header is given, so the refusal must come from the length alone, without waiting
    // for a body.
    const Bytes tooLarge = bytes({5, 0, 0x10, 0, 1});  // length 2^20 + 1
    try {
        strict.add(tooLarge);
        // Without this, a parser that quietly waited for the rest would pass.
        FAIL();
    } catch (const FrameFormatError& e) {
        EXPECT_STREQ(e.what(), "frame too large");
    }
}

TEST(Frames, ParserTable) {
    const Bytes a = encodeFrame(FrameType::input, asBytes("abc"));
    const Bytes b = encodeFrame(FrameType::ping);
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        // A frame must come out of the very add() call that completes it, so expected[i] belongs
        // to chunks[i].
        std::vector<std::vector<std::pair<FrameType, std::string>>> expected;  // per chunk
    };
    std::vector<Case> cases;
    {
        Case oneByteAtATime{"one byte at a time", {}, {}};
        for (std::uint8_t byte : a) {
            oneByteAtATime.chunks.push_back({byte});
            oneByteAtATime.expected.push_back({});
        }
        // The frame is 8 bytes: seven calls return nothing and the last returns it whole.
        oneByteAtATime.expected.back() = {{FrameType::input, "abc"}};
        cases.push_back(oneByteAtATime);
    }
    cases.push_back({"two frames in one chunk",
                     {concat(a, b)},
                     {{{FrameType::input, "abc"}, {FrameType::ping, ""}}}});
    // The ping is a bare five-byte header, cut after its type and two of the four length bytes.
    cases.push_back({"chunk ends inside the length",
                     {concat(a, Bytes(b.begin(), b.begin() + 3)), Bytes(b.begin() + 3, b.end())},
                     {{{FrameType::input, "abc"}}, {{FrameType::ping, ""}}}});
    // Types 0 and 17 lie just outside the known range of 1 to 16. The first carries a payload
    // byte, so the parser must skip by length to find the ping behind it.
    cases.push_back({"unknown types are skipped",
                     {concat(concat(bytes({0, 0, 0, 0, 1, 'x'}), bytes({17, 0, 0, 0, 0})), b)},
                     {{{FrameType::ping, ""}}}});
    for (const Case& c : cases) {
        FrameParser parser;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const auto frames = parser.add(c.chunks[i]);
            // An assertion that stops the test, because the loop below indexes the expected list
            // by the frames received.
            ASSERT_EQ(frames.size(), c.expected[i].size()) << c.name << " chunk " << i;
            for (std::size_t j = 0; j < frames.size(); ++j) {
                EXPECT_EQ(frames[j].type(), c.expected[i][j].first) << c.name;
                EXPECT_EQ(asString(frames[j].payload()), c.expected[i][j].second) << c.name;
            }
        }
        EXPECT_EQ(parser.pendingBytes(), 0u) << c.name;
    }
}

TEST(Frames, DataAndJsonAccessors) {
    // Building the frame checks nothing; the missing offset byte is noticed only when data() is
    // called.
    const Frame seven(FrameType::output, Bytes(7, 0));
    try {
        seven.data();
        FAIL();
    } catch (const FrameFormatError& e) {
        EXPECT_STREQ(e.what(), "short data frame");
    }
    // Exactly eight bytes is valid: an offset of 1*256 + 0 with no data after it.
    const Frame eight(FrameType::output, bytes({0, 0, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(eight.data().offset, 256u);
    EXPECT_TRUE(eight.data().bytes.empty());
    const Frame withData(FrameType::output, bytes({0, 0, 0, 0, 0, 0, 0, 5, 'o', 'k'}));
    EXPECT_EQ(asString(withData.data().bytes), "ok");
    // The frame must therefore outlive whatever data() returned.
    EXPECT_EQ(withData.data().bytes.data(), withData.payload().data() + 8);  // a view, not a copy

    EXPECT_EQ(Frame(FrameType::welcome, Bytes(asBytes(R"({"session":"s1"})").begin(),
                                              asBytes(R"({"session":"s1"})").end()))
                  .json()["session"],
              "s1");
    const std::string list = R"([{"id":"a"}])";
    EXPECT_EQ(Frame(FrameType::sessions, Bytes(list.begin(), list.end())).jsonList().size(), 1u);
    // The same payload that jsonList() accepts: json() insists on an object.
    EXPECT_THROW(Frame(FrameType::sessions, Bytes(list.begin(), list.end())).json(),
                 FrameFormatError);
    EXPECT_THROW(Frame(FrameType::exit, Bytes{'{'}).json(), FrameFormatError);
}

TEST(Utf8Stream, SplitCharactersAndMalformedBytes) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::string expected;
    };
    // A valid start that is cut short, such as E2 82 before z, becomes one replacement character.
    // In the surrogate case A0 cannot follow ED, so each of the three bytes is replaced on its
    // own.
    const Case cases[] = {
        {"ascii", {"abc"}, "abc"},
        {"split two-byte", {"z\xC5", "\x82"}, "z\xC5\x82"},
        {"split four-byte in three", {"\xF0\x9F", "\x98", "\x80!"}, "\xF0\x9F\x98\x80!"},
        {"stray continuation", {"a\x80z"}, "a\xEF\xBF\xBDz"},
        {"broken sequence", {"\xE2\x82z"}, "\xEF\xBF\xBDz"},
        {"surrogate", {"\xED\xA0\x80"}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong", {"\xC0\xAF"}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"invalid lead", {"\xFF"}, "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        std::string out;
        int calls = 0;
        Utf8Stream stream([&](std::string_view text) {
            EXPECT_FALSE(text.empty());
            ++calls;
            out += text;
        });
        for (const std::string& chunk : c.chunks) stream.add(asBytes(chunk));
        // Nothing flushes the stream, so replacements must already be out when the last add()
        // returns.
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

// A JSON frame from the agent is read on the UI thread: however it is built, it is refused or
// read at once. (Keys found by linear search made 100,000 keys take many seconds; a deeply
// nested value overflowed the stack when it was dumped.)
TEST(Frames, HostileJsonIsRefusedQuickly) {
    // Keys are all distinct: object(3) gives {"0":0,"1":0,"2":0}. With 100,000 keys the text is
    // 988,891 bytes, below the limit of 1,048,576.
    const auto object = [](int keys) {
        std::string text = "{";
        for (int i = 0; i < keys; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
        return text + "}";
    };
    const auto list = [](int items) {
        std::string text = R"({"text":[0)";
        for (int i = 1; i < items; ++i) text += ",0";
        return text + "]}";
    };
    // The brackets are balanced, so the text is valid JSON and only its depth can be the reason to
    // refuse it. The outer object adds one level.
    const auto nested = [](int depth) {
        return R"({"text":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    struct Case {
        const char* name;
        std::string payload;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"100,000 keys, just under the frame limit", object(100000), false},
        {"5,000 keys", object(5000), false},
        {"1,024 keys", object(1024), true},
        {"nested 500,000 deep", nested(500000), false},
        {"nested 100,000 deep", nested(100000), false},
        {"nested 15 deep", nested(15), true},
        {"a list of 20,000 items", list(20000), false},
        {"a list of 10,000 items", list(10000), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A larger payload would make encodeFrame throw, and the JSON reading would not be tested.
        ASSERT_LE(c.payload.size(), kMaxFramePayload);
        const auto started = std::chrono::steady_clock::now();
        FrameParser parser;
        const std::vector<Frame> frames =
            parser.add(encodeFrame(FrameType::notice, asBytes(c.payload)));
        // The parser hands the frame over whatever its JSON holds; the refusal belongs to json().
        ASSERT_EQ(frames.size(), 1u);
        bool accepted = false;
        try {
            accepted = frames[0].json().is_object();
        } catch (const FrameFormatError&) {
        }
        const auto elapsed = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(accepted, c.accepted);
        // Refusals are held to the same time as successful reads.
        EXPECT_LT(elapsed, std::chrono::milliseconds(100));
    }
}
