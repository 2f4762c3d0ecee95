/*
 * Exercises the way from a raw push text to a PushMessage: openRaw decides between sealed and
 * plain, openPush opens a sealed text with the key, and parsePushJson turns the JSON into a
 * message. The good samples come from the shared vectors, and several bad ones are made by
 * altering them. Whatever does not open or parse has to end as nullopt, not as an exception.
 */
#include <gtest/gtest.h>

#include "link/vectors.h"
#include "ostrel_core/link_crypto.h"
#include "ostrel_core/push_message.h"

using namespace ostrel;
using namespace ostrel::test;
using Json = nlohmann::ordered_json;

namespace {

const Json& pushVector() {
    return linkVectors()["push"];
}
std::string key() {
    return pushVector()["key"].get<std::string>();
}
std::string sealed() {
    return pushVector()["sealed"].get<std::string>();
}

// Data values are texts even where they look like a number or a boolean, hence "5" and "true".
PushMessage expected() {
    return {"Build finished",
            "make -j2 took 4 min",
            {{"fp", "SHA256:x2ZcOAgCq6Ko5RQAOyE5uTBbMRzOvk0AN0j9rYxLnJ8"},
             {"session", "s-42"},
             {"n", "5"},
             {"ok", "true"}}};
}

}  // namespace

TEST(PushMessage, OpensTheSealedVector) {
    EXPECT_EQ(openPush(key(), sealed()), expected());
    EXPECT_EQ(openPush(key(), pushVector()["sealed_padded"].get<std::string>()), expected());
    EXPECT_EQ(parsePushJson(pushVector()["plaintext"].get<std::string>()), expected());
}

TEST(PushMessage, DropsWhatDoesNotOpen) {
    Bytes flipped = *unb64url(sealed());
    // One changed bit in the last byte must be enough for the whole message to be refused.
    flipped.back() ^= 0x01;
    Bytes rawKey = *unb64url(key());
    const struct {
        const char* name;
        std::string key;
        std::string sealed;
    } cases[] = {
        {"key of 31 bytes", b64url(ByteView(rawKey).first(31)), sealed()},
        {"key of 33 bytes", b64url([&] {
             // Works on a copy, so rawKey keeps its length for the other rows.
             Bytes k = rawKey;
             k.push_back(0);
             return k;
         }()),
         sealed()},
        {"key not base64url", key() + "*", sealed()},
        {"another key", b64url(Bytes(32, 1)), sealed()},
        {"flipped tag bit", key(), b64url(flipped)},
        {"27 bytes", key(), b64url(Bytes(27, 0))},
        {"28 bytes", key(), b64url(Bytes(28, 0))},
        {"empty", key(), ""},
        {"not base64url", key(), "?" + sealed()},
        {"sealed for another purpose", key(), pushVector()["sealed_other_aad"].get<std::string>()},
    };
    for (const auto& c : cases) EXPECT_EQ(openPush(c.key, c.sealed), std::nullopt) << c.name;
}

TEST(PushMessage, RawTextsFollowTheDevice) {
    // A sealed message is an object whose e holds the sealed text; base64url needs no JSON
    // escaping, so it is pasted in directly.
    const std::string sealedRaw = R"({"e":")" + sealed() + R"("})";
    const std::string plainRaw = pushVector()["plaintext"].get<std::string>();
    EXPECT_EQ(openRaw(key(), sealedRaw), expected());
    // A device without a push key reads only plain messages; one with a key only sealed ones.
    EXPECT_EQ(openRaw(std::nullopt, sealedRaw), std::nullopt);
    EXPECT_EQ(openRaw(key(), plainRaw), std::nullopt);
    EXPECT_EQ(openRaw(std::nullopt, plainRaw), expected());
    // An "e" that is not a text makes a plain message.
    EXPECT_EQ(openRaw(std::nullopt, R"({"e":5,"t":"x"})"), (PushMessage{"x", "", {}}));
    EXPECT_EQ(openRaw(key(), R"({"e":5,"t":"x"})"), std::nullopt);
    // The first four are not complete JSON objects; the last is one, with an e that decodes but
    // cannot be opened.
    for (const char* bad : {"", "[]", "\"e\"", "{", "{\"e\":\"AAAA\"}"})
        EXPECT_EQ(openRaw(key(), bad), std::nullopt) << bad;
}

TEST(PushMessage, ReadsValuesAsTexts) {
    // A string is taken as it is and other values as their JSON text, so 1.5 reads as "1.5" and
    // the inner object as {"a":1}. A null counts as empty in t and b but reads as "null" inside d,
    // and a d that is not an object is ignored. Invalid UTF-8 discards the message.
    const struct {
        const char* json;
        std::optional<PushMessage> message;
    } cases[] = {
        {R"({"t":"T","b":"B"})", PushMessage{"T", "B", {}}},
        {R"({})", PushMessage{"", "", {}}},
        {R"({"t":null,"b":null})", PushMessage{"", "", {}}},
        {R"({"t":12,"b":true})", PushMessage{"12", "true", {}}},
        {R"({"t":"","b":"B","d":[1]})", PushMessage{"", "B", {}}},
        {R"({"d":"x"})", PushMessage{"", "", {}}},
        {R"({"d":{"n":1,"f":1.5,"b":false,"z":null,"o":{"a":1},"s":"s"}})",
         PushMessage{"",
                     "",
                     {{"n", "1"},
                      {"f", "1.5"},
                      {"b", "false"},
                      {"z", "null"},
                      {"o", R"({"a":1})"},
                      {"s", "s"}}}},
        {R"({"t":"Zażółć"})", PushMessage{"Zażółć", "", {}}},
        {"[1]", std::nullopt},
        {"\"t\"", std::nullopt},
        {"not json", std::nullopt},
        {"{\"t\":\"\xFF\"}", std::nullopt},
        {"{\"t\":\"\xC0\xAF\"}", std::nullopt},  // overlong form
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parsePushJson(c.json), c.message) << c.json;
}

// Messages come from servers: nesting and width are bounded before anything is built or
// dumped (a value nested 500,000 deep overflowed the stack when turned into text).
TEST(PushMessage, DropsHostileNestingAndWidth) {
    // The brackets sit inside the outer object, so nested(15) is 16 levels deep and still
    // accepted, while nested(17) is 18 levels deep and refused.
    const auto nested = [](int depth) {
        return R"({"t":"x","b":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    std::string wide = R"({"t":"x","d":{)";
    // Gives 100,000 members, "0":1 to "99999":1, with a comma before each but the first.
    for (int i = 0; i < 100000; ++i) wide += (i ? ",\"" : "\"") + std::to_string(i) + "\":1";
    wide += "}}";
    for (const std::string& text : {nested(500000), nested(17), wide}) {
        EXPECT_EQ(parsePushJson(text), std::nullopt);
        EXPECT_EQ(openRaw(std::nullopt, text), std::nullopt);
    }
    // Within the bounds a nested value still reads as its text.
    EXPECT_EQ(parsePushJson(nested(15)),
              (PushMessage{"x", std::string(15, '[') + std::string(15, ']'), {}}));
}
