/*
 * Checks how a device offer is written as a link or sealed with secrets made from its code, how
 * both forms are read back, and which error each bad input gives. Expected values come from the
 * shared link vectors: vectorOffer() builds the offer they describe, and urlWith() builds links
 * that differ from theirs in chosen parameters. linkErrorOf() turns a refusal into text, so tables
 * of cases can name the exact error. The current time is passed in, never read from a clock, so
 * expiry results depend only on the constants.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <climits>
#include <map>

#include "link/vectors.h"
#include "ostrel_core/device_offer.h"
#include "ostrel_core/link_url.h"

using namespace ostrel;
using namespace ostrel::test;
using Json = nlohmann::ordered_json;
using Clock = DeviceOffer::Clock;

namespace {

// In seconds, and it must equal the "e" of the vectors, or the link written from vectorOffer()
// would not match theirs. kNow comes to 1700000000, which leaves the offer 300 s.
constexpr std::int64_t kExpiry = 1700000300;
const Clock::time_point kNow = Clock::time_point(std::chrono::seconds(kExpiry - 300));

// Callers index a const Json, and nlohmann's const operator[] must not be given a missing key, so
// a name used with it has to exist in the vectors.
const Json& offerVector() {
    return linkVectors()["offer"];
}

// get<std::string> throws when the value is not a JSON string, so even the number in "e" has to be
// stored as text.
std::string field(const char* name) {
    return offerVector()["fields"][name].get<std::string>();
}

DeviceOffer vectorOffer() {
    return DeviceOffer(offerVector()["code"].get<std::string>(),
                       offerVector()["key_line"].get<std::string>(), *unb64url(field("x")),
                       field("n"), field("p"), kExpiry);
}

// A device link with the vector's parameters, some replaced (a value) or left out (nullopt).
std::string urlWith(const std::map<std::string, std::optional<std::string>>& changes) {
    // The order of parameters is fixed here; the map only replaces or drops them. A name in the
    // map that is not in this list has no effect, so tests append extra parameters to the result
    // themselves.
    std::vector<std::pair<std::string, std::string>> params = {
        {"v", "1"}, {"c", offerVector()["code"].get<std::string>()}};
    for (const char* name : {"k", "x", "n", "p", "e"}) params.emplace_back(name, field(name));
    std::string url = "ostrel://device?";
    for (const auto& [name, value] : params) {
        auto change = changes.find(name);
        // nullopt drops the parameter, while an empty text keeps it as "x=". The two are separate
        // cases below.
        if (change != changes.end() && !change->second) continue;
        const std::string& text = change != changes.end() ? *change->second : value;
        // Looking at the last character keeps the separators right when "v" is dropped: the link
        // then goes on with "?c=", not "?&c=".
        if (url.back() != '?') url += '&';
        // Values are escaped, so a bad one such as "a+b/" reaches the parser as that exact text.
        // Malformed escapes have to be appended after the call.
        url += name + '=' + formEncode(text);
    }
    return url;
}

template <class F>
std::string linkErrorOf(F&& action) {
    // Only DeviceLinkError is turned into text; another exception leaves the helper and fails the
    // test. "no error" matches none of the expected texts, so a missing refusal fails as well.
    try {
        action();
    } catch (const DeviceLinkError& e) {
        return e.what();
    }
    return "no error";
}

// Opens a sealed box with OpenSSL directly, apart from the code under test.
std::optional<std::string> gcmOpen(const Bytes& key, const Bytes& box, std::string_view aad) {
    // A box is a 12-byte nonce, the ciphertext and a 16-byte tag. Below 28 bytes the unsigned
    // subtraction further down would wrap to a huge size; exactly 28 means an empty text.
    if (box.size() < 28) return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(box.size() - 28, '\0');
    int length = 0;
    // The order is set by GCM: key and nonce, then the associated data (null output), then the
    // ciphertext, then the expected tag, which the final call verifies. AES-256 reads 32 bytes
    // from key, and the length is not checked here.
    bool ok =
        EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), box.data()) == 1 &&
        EVP_DecryptUpdate(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) == 1 &&
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &length,
                          box.data() + 12, static_cast<int>(out.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16,
                            const_cast<std::uint8_t*>(box.data() + box.size() - 16)) == 1 &&
        EVP_DecryptFinal_ex(ctx, nullptr, &length) == 1;
    // A failed step only makes ok false, so the context is freed on success and failure alike.
    EVP_CIPHER_CTX_free(ctx);
    // After a failed tag check, out may already hold decrypted bytes, so it is dropped.
    return ok ? std::optional(out) : std::nullopt;
}

}  // namespace

TEST(DeviceOffer, WritesTheVectorLink) {
    // The whole text is compared, so the order of the parameters and the way they are escaped
    // count too.
    EXPECT_EQ(vectorOffer().toUrl(), offerVector()["url"].get<std::string>());
}

TEST(DeviceOffer, LinkRoundTripsWithPlusAndPercent) {
    // Each name holds characters with a meaning in a query. "a+b" must not come back as "a b",
    // "%2B" must not be decoded twice into "+", and "&n=evil" must not start a second parameter.
    for (const char* name : {"Laptop + 100% “Ü”", "a+b", "100%", "%2B", "&n=evil", "x y"}) {
        const DeviceOffer offer(offerVector()["code"].get<std::string>(),
                                offerVector()["key_line"].get<std::string>(), *unb64url(field("x")),
                                name, "web", kExpiry);
        const DeviceOffer read = DeviceOffer::parseUrl(offer.toUrl(), kNow);
        EXPECT_EQ(read, offer) << offer.toUrl();
        EXPECT_EQ(read.name(), name);
    }
    const DeviceOffer read = DeviceOffer::parseUrl(offerVector()["url"].get<std::string>(), kNow);
    EXPECT_EQ(read, vectorOffer());
    EXPECT_EQ(read.keyLine(), offerVector()["key_line"].get<std::string>());
    EXPECT_EQ(read.platform(), "linux");
    EXPECT_EQ(read.expiresAt(), kExpiry);
}

TEST(DeviceOffer, OpensTheSealedVectors) {
    const LinkSecrets secrets(offerVector()["code"].get<std::string>());
    EXPECT_EQ(DeviceOffer::open(secrets, offerVector()["sealed"].get<std::string>(), kNow),
              vectorOffer());
    // "e" as a number reads as its text.
    EXPECT_EQ(DeviceOffer::open(secrets, offerVector()["sealed_number_e"].get<std::string>(), kNow),
              vectorOffer());
}

TEST(DeviceOffer, SealsTheFieldsAsTexts) {
    const LinkSecrets secrets(offerVector()["code"].get<std::string>());
    const std::string sealed = vectorOffer().seal(secrets);
    EXPECT_NE(sealed, vectorOffer().seal(secrets));  // a fresh nonce each time
    // Because of the fresh nonce the sealed text can't be compared with a stored one, so it is
    // opened and the plaintext compared, which also pins the order of the JSON fields. The last
    // argument is associated data: it is not in the box, but the tag covers it.
    EXPECT_EQ(gcmOpen(secrets.offerKey(), *unb64url(sealed), "ostrel-device-offer-v1"),
              offerVector()["plaintext"].get<std::string>());
    EXPECT_EQ(DeviceOffer::open(secrets, sealed, kNow), vectorOffer());
}

TEST(DeviceOffer, RefusesSealedOffersThatDoNotOpen) {
    const LinkSecrets secrets(offerVector()["code"].get<std::string>());
    Bytes flipped = *unb64url(offerVector()["sealed"].get<std::string>());
    // Byte 20 lies behind the 12-byte nonce, at index 8 of the ciphertext. One flipped bit there
    // is enough for the tag to fail.
    flipped[20] ^= 0x80;
    // Wrong code, damaged box and unreadable content share one error, so the caller can't tell
    // them apart. 27 bytes is one short of nonce plus tag.
    const struct {
        const char* name;
        std::string sealed;
        std::string code;
        std::string error;
    } cases[] = {
        {"another code", offerVector()["sealed"], "ABCDEFGHJKMN", "DeviceLinkError(badPayload)"},
        {"changed", b64url(flipped), secrets.code(), "DeviceLinkError(badPayload)"},
        {"not JSON", offerVector()["sealed_not_json"], secrets.code(),
         "DeviceLinkError(badPayload)"},
        {"not base64url", "**", secrets.code(), "DeviceLinkError(badPayload)"},
        {"too short", b64url(Bytes(27, 1)), secrets.code(), "DeviceLinkError(badPayload)"},
        {"empty", "", secrets.code(), "DeviceLinkError(badPayload)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(linkErrorOf([&] { DeviceOffer::open(LinkSecrets(c.code), c.sealed, kNow); }),
                  c.error)
            << c.name;
    // Right code and intact box, but 1 s too late: the expiry sealed inside counts as well.
    EXPECT_EQ(linkErrorOf([&] {
                  DeviceOffer::open(secrets, offerVector()["sealed"].get<std::string>(),
                                    Clock::time_point(std::chrono::seconds(kExpiry + 1)));
              }),
              "DeviceLinkError(expired)");
}

TEST(DeviceOffer, ChecksLinkFieldsInOrder) {
    const std::string x31 = b64url(Bytes(31, 7));
    // An SSH key blob is a row of strings, each after a 4-byte big-endian length: 7 and "ssh-rsa",
    // then 1 and a single byte. That is enough for the key type to be read.
    Bytes rsa{0, 0, 0, 7, 's', 's', 'h', '-', 'r', 's', 'a', 0, 0, 0, 1, 1};
    // Where two things are wrong, the error shows which check comes first: version before code, a
    // missing "e" before the length of "x". A missing or empty field is named in the error, one
    // that can't be decoded gives a bare "corrupted". The expired case ends at 1699999999, 1 s
    // before kNow.
    const struct {
        const char* name;
        std::string url;
        std::string error;
    } cases[] = {
        {"pairing code", "ostrel://pair?v=1&k=a", "DeviceLinkError(notDevice)"},
        {"web address", "https://example.com/device?v=1", "DeviceLinkError(notDevice)"},
        {"no authority", "ostrel:device?v=1", "DeviceLinkError(notDevice)"},
        {"other host", "ostrel://devices?v=1", "DeviceLinkError(notDevice)"},
        {"empty", "", "DeviceLinkError(notDevice)"},
        {"plain text", "ABCD-EFGH-JKMN", "DeviceLinkError(notDevice)"},
        {"malformed escape", urlWith({}) + "&z=%zz", "DeviceLinkError(notDevice)"},
        {"escape that is not UTF-8", urlWith({}) + "&z=%FF", "DeviceLinkError(notDevice)"},
        {"version 2 before the code", urlWith({{"v", "2"}, {"c", "nope"}}),
         "DeviceLinkError(unsupportedVersion)"},
        {"no version", urlWith({{"v", std::nullopt}}), "DeviceLinkError(unsupportedVersion)"},
        {"no code", urlWith({{"c", std::nullopt}}), "DeviceLinkError(badCode)"},
        {"short code", urlWith({{"c", "ABCD-EFGH"}}), "DeviceLinkError(badCode)"},
        {"no x", urlWith({{"x", std::nullopt}}), "DeviceLinkError(corrupted: x)"},
        {"empty x", urlWith({{"x", ""}}), "DeviceLinkError(corrupted: x)"},
        {"x not base64url", urlWith({{"x", "a+b/"}}), "DeviceLinkError(corrupted)"},
        {"no e", urlWith({{"e", std::nullopt}}), "DeviceLinkError(corrupted: e)"},
        {"no e and short x", urlWith({{"e", std::nullopt}, {"x", x31}}),
         "DeviceLinkError(corrupted: e)"},
        {"e not a number", urlWith({{"e", "soon"}}), "DeviceLinkError(corrupted)"},
        {"e with letters", urlWith({{"e", "1700000300s"}}), "DeviceLinkError(corrupted)"},
        {"e too large", urlWith({{"e", "99999999999999999999"}}), "DeviceLinkError(corrupted)"},
        {"x of 31 bytes", urlWith({{"x", x31}}), "DeviceLinkError(corrupted: x)"},
        {"x of 33 bytes", urlWith({{"x", b64url(Bytes(33, 7))}}), "DeviceLinkError(corrupted: x)"},
        {"no k", urlWith({{"k", std::nullopt}}), "DeviceLinkError(corrupted: k)"},
        {"k not base64url", urlWith({{"k", "A"}}), "DeviceLinkError(corrupted)"},
        {"RSA key", urlWith({{"k", b64url(rsa)}}), "DeviceLinkError(corrupted: key type ssh-rsa)"},
        {"short key blob", urlWith({{"k", b64url(Bytes{0, 0})}}), "DeviceLinkError(corrupted: k)"},
        {"no name", urlWith({{"n", std::nullopt}}), "DeviceLinkError(corrupted: n)"},
        {"empty name", urlWith({{"n", ""}}), "DeviceLinkError(corrupted: n)"},
        {"expired", urlWith({{"e", std::to_string(kExpiry - 301)}}), "DeviceLinkError(expired)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(linkErrorOf([&] { DeviceOffer::parseUrl(c.url, kNow); }), c.error) << c.name;
}

TEST(DeviceOffer, ReadsLenientlyWhereUsersMeetIt) {
    const struct {
        const char* name;
        std::string url;
        std::string platform;
        std::string deviceName;
    } cases[] = {
        {"lower-case code with dashes", urlWith({{"c", "7kq2-mz9r-tv4w"}}), "linux", field("n")},
        {"white space around", "  \n" + urlWith({}) + " \t", "linux", field("n")},
        {"upper-case scheme and host", "OSTREL://Device" + urlWith({}).substr(15), "linux",
         field("n")},
        {"no platform", urlWith({{"p", std::nullopt}}), "device", field("n")},
        {"empty platform", urlWith({{"p", ""}}), "device", field("n")},
        {"platform cleaned", urlWith({{"p", " \"WEB\" "}}), "web", field("n")},
        {"name cleaned", urlWith({{"n", "\u202Eevil\"\n"}}), "linux", "evil"},
        {"a second value is ignored", urlWith({}) + "&n=ignored", "linux", field("n")},
        {"fragment", urlWith({}) + "#top", "linux", field("n")},
    };
    for (const auto& c : cases) {
        const DeviceOffer offer = DeviceOffer::parseUrl(c.url, kNow);
        EXPECT_EQ(offer.code(), "7KQ2MZ9RTV4W") << c.name;
        EXPECT_EQ(offer.platform(), c.platform) << c.name;
        EXPECT_EQ(offer.name(), c.deviceName) << c.name;
    }
    // Written by hand to fix the escapes: "+" reads as a space and "%2B" as a plus sign.
    EXPECT_EQ(DeviceOffer::parseUrl("ostrel://device?v=1&c=7KQ2MZ9RTV4W&k=" + field("k") +
                                        "&x=" + field("x") +
                                        "&n=two+words%2Bone&e=" + std::to_string(kExpiry),
                                    kNow)
                  .name(),
              "two words+one");
}

TEST(DeviceOffer, ExpiresOnlyAfterItsInstant) {
    const DeviceOffer offer = vectorOffer();
    const auto at = Clock::time_point(std::chrono::seconds(kExpiry));
    EXPECT_FALSE(offer.expired(at - std::chrono::seconds(1)));
    // The instant itself still counts as valid, and a microsecond later does not, so the
    // comparison must not round to whole seconds.
    EXPECT_FALSE(offer.expired(at));
    EXPECT_TRUE(offer.expired(at + std::chrono::microseconds(1)));
    EXPECT_TRUE(offer.expired(at + std::chrono::seconds(1)));
    EXPECT_NO_THROW(DeviceOffer::parseUrl(offer.toUrl(), at));
    EXPECT_EQ(linkErrorOf(
                  [&] { DeviceOffer::parseUrl(offer.toUrl(), at + std::chrono::milliseconds(1)); }),
              "DeviceLinkError(expired)");

    // The constructor accepts any expiry. LLONG_MAX seconds overflow 64 bits when turned into
    // finer clock units, yet the offer must count as unexpired, and negative values lie in the
    // past.
    const auto make = [](std::int64_t expiry) {
        return DeviceOffer("7KQ2MZ9RTV4W", offerVector()["key_line"].get<std::string>(),
                           Bytes(32, 9), "n", "p", expiry);
    };
    EXPECT_FALSE(make(LLONG_MAX).expired(kNow));
    EXPECT_TRUE(make(LLONG_MIN).expired(kNow));
    EXPECT_TRUE(make(-1).expired(kNow));
}

TEST(DeviceOffer, IsMadeFromTheDeviceKeyLine) {
    const std::string line = offerVector()["key_line"].get<std::string>();
    const DeviceOffer offer("7KQ2MZ9RTV4W", line + " ostrel-ssh-linux", *unb64url(field("x")),
                            "Laptop", "Linux", kExpiry);
    // The comment at the end of the key line is dropped, and the platform is put in lower case.
    EXPECT_EQ(offer.keyLine(), line);
    EXPECT_EQ(offer.platform(), "linux");
    const std::string rsaLine = "ssh-rsa " + base64Encode(Bytes{0, 0, 0, 7, 's', 's', 'h', '-', 'r',
                                                                's', 'a', 0, 0, 0, 1, 1});
    // Unlike parseUrl, the constructor does not normalise the code but refuses it. "ssh-ed25519"
    // has 11 characters, so substr(11) keeps the blob and puts another type before it, which then
    // disagrees with the type inside the blob. "A-B_" uses the base64url alphabet, while a key
    // line needs plain Base64.
    const struct {
        const char* name;
        std::string code;
        std::string line;
        Bytes x;
        std::string error;
    } cases[] = {
        {"code not normalised", "7kq2-mz9r-tv4w", line, Bytes(32, 1), "DeviceLinkError(badCode)"},
        {"short X25519 key", "7KQ2MZ9RTV4W", line, Bytes(31, 1), "DeviceLinkError(corrupted: x)"},
        {"RSA key", "7KQ2MZ9RTV4W", rsaLine, Bytes(32, 1),
         "DeviceLinkError(corrupted: key type ssh-rsa)"},
        {"type does not match the blob", "7KQ2MZ9RTV4W", "ecdsa-sha2-nistp256" + line.substr(11),
         Bytes(32, 1), "DeviceLinkError(corrupted: k)"},
        {"no key", "7KQ2MZ9RTV4W", "ssh-ed25519", Bytes(32, 1), "DeviceLinkError(corrupted: k)"},
        {"not Base64", "7KQ2MZ9RTV4W", "ssh-ed25519 A-B_", Bytes(32, 1),
         "DeviceLinkError(corrupted: k)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(linkErrorOf([&] { DeviceOffer(c.code, c.line, c.x, "n", "p", kExpiry); }),
                  c.error)
            << c.name;
}
