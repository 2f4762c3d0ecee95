/*
 * Tests the codes, encodings and encryption used to hand hosts to a new device. A short code
 * yields LinkSecrets, the receiver's public key travels in a DeviceOffer, encryptForDevice seals a
 * JSON payload for that offer, and decryptFromPhone opens it with the receiver's key pair and the
 * same secrets. Stored vectors pin exact results, while round trips with fresh keys and codes
 * cover the sending side, whose output changes on each call. Failures are compared as the full
 * text of DeviceLinkError, so a changed message format breaks many tables at once.
 */
#include <gtest/gtest.h>

#include <set>

#include "link/vectors.h"
#include "ostrel_core/device_offer.h"
#include "ostrel_core/link_crypto.h"

using namespace ostrel;
using namespace ostrel::test;
using Json = nlohmann::ordered_json;

namespace {

// The problem and detail of the DeviceLinkError that `action` throws.
template <class F>
std::string linkErrorOf(F&& action) {
    try {
        action();
    } catch (const DeviceLinkError& e) {
        return e.what();
    }
    return "no error";
}

// The vector field must be valid base64url, because the decoded value is dereferenced at once.
Bytes ed25519Blob() {
    const auto blob = unb64url(linkVectors()["offer"]["fields"]["k"].get<std::string>());
    return *blob;
}

// Only the code and the public key vary. The SSH key line comes from the vectors and has nothing
// to do with the given public key.
DeviceOffer offerWithKey(const Bytes& publicKey, const std::string& code) {
    return DeviceOffer(code, linkVectors()["offer"]["key_line"].get<std::string>(), publicKey,
                       "Laptop", "linux", 1700000300);
}

// An SSH wire-format blob: the type name, then a 32-byte key.
Bytes withTypeName(std::string_view type) {
    // The lengths 3 and 4 are passed explicitly because the literals contain zero bytes, at which
    // a plain C string would end. The length word is big-endian with only its last byte filled, so
    // the type name must stay below 256 bytes: "ssh-rsa" gives 00 00 00 07, and the whole blob is
    // 4 + 7 + 4 + 32 = 47 bytes.
    const std::string text = std::string("\0\0\0", 3) + static_cast<char>(type.size()) +
                             std::string(type) + std::string("\0\0\0\x20", 4) +
                             std::string(32, '\x42');
    const ByteView bytes = asBytes(text);
    return Bytes(bytes.begin(), bytes.end());
}

}  // namespace

TEST(LinkCode, NormalisesWhatUsersType) {
    // Hyphens and white space are dropped before the symbols are counted, so twelve hyphens hold
    // no symbol and are refused. Other punctuation is an error and not a separator. Look-alikes
    // are mapped: in "oOiIlL0123ab" the o's become 0 and the i's and l's become 1, giving
    // 0011110123AB. The full-width A is a literal of its own because a hex escape would otherwise
    // swallow the B, C, D, E and F that follow.
    const struct {
        const char* input;
        std::optional<std::string> code;
    } cases[] = {
        {"ABCDEFGHJKMN", "ABCDEFGHJKMN"},
        {"abcd-efgh-jkmn", "ABCDEFGHJKMN"},
        {"  Abcd Efgh\tJkmn \n", "ABCDEFGHJKMN"},
        {"-ABCD--EFGH-JKMN-", "ABCDEFGHJKMN"},
        {"abcd\u00A0efgh\u3000jkmn", "ABCDEFGHJKMN"},  // no-break and ideographic spaces
        {"oOiIlL0123ab", "0011110123AB"},
        {"ABCD-EFGH-JKMU", std::nullopt},   // U is not mapped
        {"ABCD-EFGH-JKM", std::nullopt},    // 11 symbols
        {"ABCD-EFGH-JKMNP", std::nullopt},  // 13 symbols
        {"ABCD_EFGH_JKMN", std::nullopt},
        {"ABCD.EFGH.JKMN", std::nullopt},
        {"\xEF\xBC\xA1"
         "BCDEFGHJKMN",
         std::nullopt},  // full-width A
        {"ABCDEFGHJKM\xFF", std::nullopt},
        {"", std::nullopt},
        {"------------", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeLinkCode(c.input), c.code) << c.input;
}

TEST(LinkCode, NewCodesUseTheWholeAlphabet) {
    std::set<char> seen;
    std::set<std::string> codes;
    for (int i = 0; i < 300; ++i) {
        const std::string code = newLinkCode();
        ASSERT_EQ(code.size(), 12u);
        // A new code must already be in normal form, since LinkSecrets takes no other.
        EXPECT_EQ(normalizeLinkCode(code), code);
        seen.insert(code.begin(), code.end());
        codes.insert(code);
    }
    EXPECT_EQ(seen.size(), 32u);  // 3600 draws: each symbol is expected over 100 times
    // With 32 symbols in 12 places there are 2^60 codes, so a repeat among 300 points to a broken
    // random source and not to bad luck.
    EXPECT_EQ(codes.size(), 300u);
}

TEST(LinkCode, FormatsInGroupsOfFour) {
    // Formatting does not validate: shorter texts are grouped too, and a full last group gets no
    // hyphen after it.
    EXPECT_EQ(formatLinkCode("ABCDEFGHJKMN"), "ABCD-EFGH-JKMN");
    EXPECT_EQ(formatLinkCode("ABCDEF"), "ABCD-EF");
    EXPECT_EQ(formatLinkCode("ABCD"), "ABCD");
    EXPECT_EQ(formatLinkCode(""), "");
}

TEST(DeviceName, IsCleanedForDialogsAndKeyComments) {
    const std::string a100(100, 'a');
    std::string zs;
    // This letter takes two bytes in UTF-8. The 70 letters are 140 bytes, and a limit of 64 bytes
    // would keep 32 of them instead of 64.
    for (int i = 0; i < 70; ++i) zs += "ż";
    std::string zs64;
    for (int i = 0; i < 64; ++i) zs64 += "ż";
    // The order of the steps matters. Removing the quotes in "\" Pixel\"" uncovers a space, so
    // trimming has to come after removal. Cutting to 64 can leave a space at an end, as in the row
    // of 63 b's, so trimming has to follow the cut as well. Line breaks and tabs vanish without a
    // space in their place, and a name with nothing left becomes "device".
    const struct {
        std::string input;
        std::string cleaned;
    } cases[] = {
        {"", "device"},
        {"\"'\\`\x01\x1f\x7f", "device"},
        {"   ", "device"},
        {"  Pixel 8  ", "Pixel 8"},
        {"My \"quoted\" `phone`", "My quoted phone"},
        {"\" Pixel\"", "Pixel"},
        {"line\nbreak\rand\ttab", "linebreakandtab"},
        {a100, std::string(64, 'a')},
        {" " + std::string(63, 'b') + "   c", std::string(63, 'b')},  // cut, then trimmed
        {zs, zs64},                                                   // code points, not bytes
        {"Evil\u0085\u009Bname", "Evilname"},                         // C1 controls
        {"invoice\u202Egnp.exe", "invoicegnp.exe"},                   // right-to-left override
        {"\u2066a\u2067b\u2068c\u2069\u200E\u200F\u061C", "abc"},     // isolates and marks
        {"one\u2028two\u2029three", "onetwothree"},                   // line separators
        {"\u00A0Laptop\u3000\uFEFF", "Laptop"},                       // Unicode white space
        {"Lap\xFFtop\xC3", "Laptop"},                                 // bytes that are not UTF-8
        {"Zażółć 📱", "Zażółć 📱"},
        {"Linux · workstation", "Linux · workstation"},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanDeviceName(c.input), c.cleaned) << c.input;
}

TEST(Base64Url, RoundTripsEveryLength) {
    // Runs through the three possible remainders of a length divided by 3, so final groups of two,
    // three and four characters all occur, as does the empty text.
    for (std::size_t length = 0; length <= 40; ++length) {
        const Bytes bytes = randomBytes(length);
        const std::string text = b64url(bytes);
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
        EXPECT_EQ(unb64url(text), bytes);
        std::string padded = text;
        while (padded.size() % 4) padded += '=';
        EXPECT_EQ(unb64url(padded), bytes) << padded;
    }
    // FB FF splits into the six-bit values 62, 63 and 60, which are "-", "_" and "8". FB EF BE
    // gives 62 four times. Both characters that differ from standard base64 are thus covered.
    EXPECT_EQ(b64url(Bytes{0xFB, 0xFF}), "-_8");
    EXPECT_EQ(b64url(Bytes{0xFB, 0xEF, 0xBE}), "----");
}

TEST(Base64Url, DecodesStrictly) {
    // Padding must be absent or complete. Unused bits in the last character must be zero, or
    // several texts would decode to the same bytes: "AQ" is 000000 010000, one byte of value 1 and
    // four zero bits, whereas "AR" ends in 0001 and is refused.
    const struct {
        const char* text;
        std::optional<Bytes> bytes;
    } cases[] = {
        {"", Bytes{}},
        {"AQ", Bytes{1}},
        {"AQ==", Bytes{1}},
        {"AQI", Bytes{1, 2}},
        {"AQI=", Bytes{1, 2}},
        {"-_8", Bytes{0xFB, 0xFF}},
        {"-_8=", Bytes{0xFB, 0xFF}},
        {"+/8", std::nullopt},  // the standard alphabet is not base64url
        {"-_8=+", std::nullopt},
        {" -_8", std::nullopt},
        {"-_8 ", std::nullopt},
        {"-_\n8", std::nullopt},
        {"A", std::nullopt},  // a single character left over
        {"AAAAA", std::nullopt},
        {"AQ=", std::nullopt},  // padding only in full
        {"AQI==", std::nullopt},
        {"AQ===", std::nullopt},
        {"A===", std::nullopt},
        {"====", std::nullopt},
        {"=", std::nullopt},
        {"AQ=I", std::nullopt},
        {"AR", std::nullopt},  // set bits after the last byte
        {"AB==", std::nullopt},
        {"AQJ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(unb64url(c.text), c.bytes) << '"' << c.text << '"';
    // The explicit length keeps the zero byte inside the view. As a C string the text would end at
    // "AQ", which is valid.
    EXPECT_EQ(unb64url(std::string_view("AQ\0I", 4)), std::nullopt);
}

TEST(LinkSecrets, MatchTheVectors) {
    // Without this check an empty vector list would skip the loop and the test would pass with
    // nothing compared.
    ASSERT_GE(linkVectors()["link_secrets"].size(), 2u);
    for (const Json& vector : linkVectors()["link_secrets"]) {
        const std::string code = vector["code"];
        const LinkSecrets secrets(code);
        EXPECT_EQ(secrets.code(), code);
        EXPECT_EQ(secrets.boxId(), vector["box_id"]) << code;
        EXPECT_EQ(secrets.boxAuth(), vector["box_auth"]) << code;
        EXPECT_EQ(secrets.authHash(), vector["auth_hash"]) << code;
        EXPECT_EQ(hexEncode(secrets.offerKey()), vector["offer_key_hex"]) << code;
        // 22 and 43 characters are the unpadded base64url lengths of 16 and 32 bytes.
        EXPECT_EQ(secrets.boxId().size(), 22u);
        EXPECT_EQ(secrets.boxAuth().size(), 43u);
        EXPECT_EQ(secrets.authHash().size(), 43u);
    }
}

TEST(LinkSecrets, NeedANormalisedCode) {
    // The constructor does not normalise. The first two texts would pass normalizeLinkCode, yet
    // they are refused here, so typed input has to go through that function first.
    for (const char* code : {"abcdefghjkmn", "ABCD-EFGH-JKMN", "ABCDEFGHJKM", ""})
        EXPECT_EQ(linkErrorOf([&] { LinkSecrets{code}; }), "DeviceLinkError(badCode)") << code;
}

TEST(LinkKeyPair, PublicKeyMatchesTheVector) {
    const Json& v = linkVectors()["payload"];
    const LinkKeyPair pair = LinkKeyPair::fromPrivateKey(fromHex(v["receiver_private_hex"]));
    // Kept as given: clamping happens inside the multiplication, not in the stored key.
    EXPECT_EQ(hexEncode(pair.privateKey()), v["receiver_private_hex"]);
    EXPECT_EQ(hexEncode(pair.publicKey()), v["receiver_public_hex"]);
    // One byte short of the 32 that a private key needs.
    EXPECT_EQ(linkErrorOf([] { LinkKeyPair::fromPrivateKey(Bytes(31, 1)); }),
              "DeviceLinkError(corrupted)");
}

TEST(LinkKeyPair, GeneratesFreshPairs) {
    const LinkKeyPair a = LinkKeyPair::generate();
    const LinkKeyPair b = LinkKeyPair::generate();
    EXPECT_EQ(a.privateKey().size(), 32u);
    EXPECT_EQ(a.publicKey().size(), 32u);
    EXPECT_NE(a.privateKey(), b.privateKey());
    // The public key follows from the private key alone, so storing the private bytes is enough to
    // rebuild the pair.
    EXPECT_EQ(LinkKeyPair::fromPrivateKey(a.privateKey()).publicKey(), a.publicKey());
}

TEST(LinkEnvelope, OpensTheVector) {
    const Json& v = linkVectors()["payload"];
    const LinkKeyPair receiver = LinkKeyPair::fromPrivateKey(fromHex(v["receiver_private_hex"]));
    const LinkSecrets secrets(v["code"].get<std::string>());
    // What was sealed, read back as a value (a received payload is read in sorted key order).
    const auto plaintext = nlohmann::json::parse(v["plaintext"].get<std::string>());
    EXPECT_EQ(decryptFromPhone(receiver, secrets, v["envelope"].get<std::string>()), plaintext);
    // Padding is optional on the way in.
    std::string padded = v["envelope"];
    while (padded.size() % 4) padded += '=';
    EXPECT_EQ(decryptFromPhone(receiver, secrets, padded), plaintext);
}

TEST(LinkEnvelope, RefusesWhatDoesNotOpen) {
    const Json& v = linkVectors()["payload"];
    const LinkKeyPair receiver = LinkKeyPair::fromPrivateKey(fromHex(v["receiver_private_hex"]));
    const LinkSecrets secrets(v["code"].get<std::string>());
    // The case names below show the layout: the one-time key in front, the nonce from byte 32,
    // then the ciphertext, and the tag at the end. Key, nonce and tag take 60 bytes together, so a
    // cut to 59 is too short for even an empty plaintext.
    const Bytes good = *unb64url(v["envelope"].get<std::string>());
    // Flips one bit in the decoded bytes and encodes them again. The text stays valid base64url,
    // so the refusal has to come from opening the envelope and not from decoding it.
    const auto changed = [&](std::size_t index) {
        Bytes bytes = good;
        bytes[index] ^= 0x01;
        return b64url(bytes);
    };
    const auto cut = [&](std::size_t length) { return b64url(ByteView(good).first(length)); };
    // Long enough to pass the length check, so the refusal comes from the key agreement. That is
    // why this row and the zero key expect "corrupted" while the others expect "badPayload".
    Bytes lowOrder(60, 0);
    lowOrder[0] = 1;  // the point u = 1 has order 1: every agreement with it is zero
    struct Case {
        std::string name;
        std::string envelope;
        std::string error;
    };
    std::vector<Case> cases = {
        {"59 bytes", cut(59), "DeviceLinkError(badPayload)"},
        {"nothing", "", "DeviceLinkError(badPayload)"},
        {"not base64url", "!" + v["envelope"].get<std::string>(), "DeviceLinkError(badPayload)"},
        {"standard alphabet", "+" + v["envelope"].get<std::string>().substr(1),
         "DeviceLinkError(badPayload)"},
        {"flipped tag bit", changed(good.size() - 1), "DeviceLinkError(badPayload)"},
        {"flipped ciphertext bit", changed(50), "DeviceLinkError(badPayload)"},
        {"flipped nonce bit", changed(32), "DeviceLinkError(badPayload)"},
        {"flipped key bit", changed(3), "DeviceLinkError(badPayload)"},
        {"tag cut off", cut(good.size() - 1), "DeviceLinkError(badPayload)"},
        {"zero key", b64url(Bytes(60, 0)), "DeviceLinkError(corrupted)"},
        {"low-order key", b64url(lowOrder), "DeviceLinkError(corrupted)"},
    };
    for (const Json& bad : linkVectors()["bad_payloads"])
        cases.push_back({bad["name"], bad["envelope"], "DeviceLinkError(badPayload)"});
    for (const Case& c : cases) {
        const std::string error =
            linkErrorOf([&] { decryptFromPhone(receiver, secrets, c.envelope); });
        EXPECT_EQ(error, c.error) << c.name;
        // The error text may end up on screen or in a log, so it must not carry the code.
        EXPECT_EQ(error.find(secrets.code()), std::string::npos);
    }
    // The smallest envelope is an empty plaintext: it opens, and is then not a payload.
    EXPECT_EQ(unb64url(linkVectors()["bad_payloads"][0]["envelope"].get<std::string>())->size(),
              60u);

    // Another code changes both the key and the additional data.
    EXPECT_EQ(linkErrorOf([&] {
                  decryptFromPhone(receiver, LinkSecrets("ABCDEFGHJKMN"),
                                   v["envelope"].get<std::string>());
              }),
              "DeviceLinkError(badPayload)");
    // The right code is not enough: the envelope is bound to the receiver's key pair too.
    EXPECT_EQ(linkErrorOf([&] {
                  decryptFromPhone(LinkKeyPair::generate(), secrets,
                                   v["envelope"].get<std::string>());
              }),
              "DeviceLinkError(badPayload)");
}

TEST(LinkEnvelope, RoundTripsThroughAnOffer) {
    const LinkKeyPair receiver = LinkKeyPair::generate();
    const std::string code = newLinkCode();
    const LinkSecrets secrets(code);
    // The sender gets nothing but the public key and the code; the private key stays in receiver.
    const DeviceOffer offer = offerWithKey(receiver.publicKey(), code);
    const Json payload = Json::parse(R"({"v":1,"from":"Linux · a","servers":[{"id":"1"}]})");
    const std::string first = encryptForDevice(offer, secrets, payload);
    const std::string second = encryptForDevice(offer, secrets, payload);
    EXPECT_NE(first, second);  // a fresh one-time key and nonce each time
    // The plaintext is the compact dump of the payload with nothing added, so its length shows
    // through: 60 bytes of key, nonce and tag plus the dump.
    EXPECT_EQ(unb64url(first)->size(), 60 + payload.dump().size());
    EXPECT_EQ(first.find_first_of("+/="), std::string::npos);
    // The payload is ordered JSON and the result is compared as sorted JSON, so it is converted
    // first.
    EXPECT_EQ(decryptFromPhone(receiver, secrets, first), nlohmann::json(payload));
    EXPECT_EQ(decryptFromPhone(receiver, secrets, second), nlohmann::json(payload));
    EXPECT_EQ(linkErrorOf([&] { decryptFromPhone(receiver, LinkSecrets(newLinkCode()), first); }),
              "DeviceLinkError(badPayload)");
}

TEST(LinkEnvelope, RefusesAZeroOfferKey) {
    const std::string code = "ABCDEFGHJKMN";
    // The sender's counterpart to the zero key above: agreement with an all-zero point gives a
    // zero result whatever the private key, so sealing must be refused.
    const DeviceOffer offer = offerWithKey(Bytes(32, 0), code);
    EXPECT_EQ(linkErrorOf([&] {
                  encryptForDevice(offer, LinkSecrets(code),
                                   Json::parse(R"({"v":1,"servers":[]})"));
              }),
              "DeviceLinkError(corrupted)");
}

TEST(SshKeyFromBlob, AdmitsDeviceKeyTypesOnly) {
    const Bytes ed25519 = ed25519Blob();
    EXPECT_EQ(sshKeyFromBlob(ed25519), linkVectors()["offer"]["key_line"].get<std::string>());
    for (const char* type : {"ssh-ed25519", "ecdsa-sha2-nistp256", "sk-ssh-ed25519@openssh.com",
                             "sk-ecdsa-sha2-nistp256@openssh.com"}) {
        const Bytes blob = withTypeName(type);
        // The base64 part holds the whole blob, type name included, and not just the key. The
        // bodies are the same 32 filler bytes for each type, so admission rests on the type name
        // here.
        EXPECT_EQ(sshKeyFromBlob(blob), std::string(type) + ' ' + base64Encode(blob));
    }
    Bytes long65{0, 0, 0, 65};
    // Four length bytes, 65 for the name and 10 more. The blob is long enough for its own length
    // word, which leaves the limit of 64 as the reason to refuse it.
    long65.resize(4 + 65 + 10, 'a');
    Bytes oddType = withTypeName("ssh-\xFF");
    // Two kinds of refusal. A type name that can be read but is not admitted is quoted in the
    // detail, with bytes that are not UTF-8 replaced, while a blob whose length word does not fit
    // gives just "k". Names must match in full, so "ssh-ed25519x" fails. The huge length word
    // guards against overflow: FFFFFFFF plus 4 wraps to 3 in 32 bits and would seem to fit into
    // five bytes.
    const struct {
        std::string name;
        Bytes blob;
        std::string error;
    } cases[] = {
        {"RSA", withTypeName("ssh-rsa"), "DeviceLinkError(corrupted: key type ssh-rsa)"},
        {"DSA", withTypeName("ssh-dss"), "DeviceLinkError(corrupted: key type ssh-dss)"},
        {"longer name", withTypeName("ssh-ed25519x"),
         "DeviceLinkError(corrupted: key type ssh-ed25519x)"},
        {"empty name", withTypeName(""), "DeviceLinkError(corrupted: key type )"},
        {"byte above 127", oddType, "DeviceLinkError(corrupted: key type ssh-\uFFFD)"},
        {"3 bytes", Bytes{0, 0, 0}, "DeviceLinkError(corrupted: k)"},
        {"nothing", Bytes{}, "DeviceLinkError(corrupted: k)"},
        {"length word above 64", long65, "DeviceLinkError(corrupted: k)"},
        {"shorter than its length word", Bytes{0, 0, 0, 11, 's', 's', 'h'},
         "DeviceLinkError(corrupted: k)"},
        {"huge length word", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 's'}, "DeviceLinkError(corrupted: k)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(linkErrorOf([&] { sshKeyFromBlob(c.blob); }), c.error) << c.name;
}

TEST(DeviceLinkError, TextNamesProblemAndDetail) {
    // what() returns a C string, so the text is compared with EXPECT_STREQ; EXPECT_EQ would
    // compare pointers.
    EXPECT_STREQ(DeviceLinkError(DeviceLinkProblem::corrupted, "x").what(),
                 "DeviceLinkError(corrupted: x)");
    EXPECT_STREQ(DeviceLinkError(DeviceLinkProblem::relay, "502 Bad Gateway").what(),
                 "DeviceLinkError(relay: 502 Bad Gateway)");
    EXPECT_STREQ(DeviceLinkError(DeviceLinkProblem::gone).what(), "DeviceLinkError(gone)");
    const DeviceLinkError e(DeviceLinkProblem::expired);
    EXPECT_EQ(e.problem(), DeviceLinkProblem::expired);
    EXPECT_EQ(e.detail(), "");
}

TEST(LinkEnvelope, RefusesPayloadsNestedTooDeep) {
    const LinkKeyPair receiver = LinkKeyPair::generate();
    const std::string code = newLinkCode();
    const LinkSecrets secrets(code);
    const DeviceOffer offer = offerWithKey(receiver.publicKey(), code);
    Json payload = Json::parse(R"({"v":1,"servers":[{"id":"1"}]})");
    Json deep = Json::array();
    // Each pass wraps the previous value in one more array, so 100 passes around the empty one
    // give 101 levels, below the three that the payload adds itself.
    for (int i = 0; i < 100; ++i) deep = Json::array({std::move(deep)});
    payload["servers"][0]["templates"] = std::move(deep);
    // Sealing and opening both run inside the lambda, so a refusal by either would be caught and
    // compared here.
    EXPECT_EQ(linkErrorOf([&] {
                  decryptFromPhone(receiver, secrets, encryptForDevice(offer, secrets, payload));
              }),
              "DeviceLinkError(badPayload)");
}
