/*
 * Builds pairing URLs from one valid set of parameters and checks what PairingUrl::parse makes of
 * them. codeWith changes or drops single parameters, and errorOf turns a parse into a short text,
 * so that good and bad codes fit the same table. The rule table also fixes the order of the
 * checks, because some codes break two rules and only one error is reported. The last test fixes
 * the what() texts on which that table relies.
 */
#include <gtest/gtest.h>

#include <map>

#include "ostrel_core/link_crypto.h"
#include "ostrel_core/pairing_url.h"

using namespace ostrel;

namespace {

// Bytes e0…ff: their Base64 has both "+" and "/" (computed with Python's base64 module).
const std::string kFpUrl = "4OHi4-Tl5ufo6err7O3u7_Dx8vP09fb3-Pn6-_z9_v8";
// The same digest as the parser returns it: the prefix SHA256: and the standard alphabet, so each
// - of the URL form becomes + and each _ becomes /. No = is added at the end.
const std::string kFingerprint = "SHA256:4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8";
// 32 bytes of 0xFF: 42 characters carry six one bits each, 252 in all, and the last one carries
// the remaining four followed by two zero bits.
const std::string kSeedUrl = "__________________________________________8";

using Params = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A valid pairing code with some parameters replaced (a value) or left out (nullopt).
std::string codeWith(const Params& changes) {
    std::vector<std::pair<std::string, std::string>> params = {
        {"v", "1"},
        {"k", kSeedUrl},
        {"fp", kFpUrl},
        {"p", "2222"},
        {"id", "0123456789ab"},
        {"u", "root"},
        {"a", "h1.example,10.0.0.1"},
        {"n", "My+Server"},
    };
    std::string url = "ostrel://pair?";
    // Values go into the URL as they stand, so a case that needs an escape writes it itself. Only
    // the names listed above are looked up: a change for another name has no effect, and of two
    // changes for one name the later wins.
    for (const auto& [name, value] : params) {
        std::optional<std::string> text = value;
        for (const auto& [changed, replacement] : changes)
            if (changed == name) text = replacement;
        if (!text) continue;
        // The separator depends on what is already written, not on the position, so the URL stays
        // well formed when v, the first parameter, is left out.
        if (url.back() != '?') url += '&';
        url += name + '=' + *text;
    }
    return url;
}

// Returns what() of the error, or "ok" when the text parses. Only PairingCodeError is caught, so
// an exception of another type leaves the helper and fails the test.
std::string errorOf(const std::string& text) {
    try {
        PairingUrl::parse(text);
    } catch (const PairingCodeError& e) {
        return e.what();
    }
    return "ok";
}

}  // namespace

TEST(PairingUrl, ReadsAValidCode) {
    const PairingUrl code = PairingUrl::parse(codeWith({}));
    EXPECT_EQ(code.user, "root");
    EXPECT_EQ(code.addresses, (std::vector<std::string>{"h1.example", "10.0.0.1"}));
    EXPECT_EQ(code.port, 2222);
    EXPECT_EQ(code.fingerprint, kFingerprint);
    EXPECT_EQ(code.pairingSeed, Bytes(32, 0xFF));
    EXPECT_EQ(code.name, "My Server");
}

TEST(PairingUrl, AppliesEveryRule) {
    // Proper base64url of the wrong length, so these get past the decoding and reach the length
    // check.
    const std::string b31 = b64url(Bytes(31, 1));
    const std::string b33 = b64url(Bytes(33, 1));
    const struct {
        const char* name;
        std::string text;
        std::string result;
    } cases[] = {
        // 1: a pairing URL at all
        {"web address", "https://example.com/pair?v=1", "PairingCodeError(notOstrel)"},
        {"device link", "ostrel://device" + codeWith({}).substr(13), "PairingCodeError(notOstrel)"},
        {"no authority", "ostrel:pair" + codeWith({}).substr(13), "PairingCodeError(notOstrel)"},
        {"empty", "", "PairingCodeError(notOstrel)"},
        {"not a URL", "hello", "PairingCodeError(notOstrel)"},
        {"malformed escape", codeWith({{"u", "r%zzoot"}}), "PairingCodeError(notOstrel)"},
        {"upper-case scheme", "OSTREL://PAIR" + codeWith({}).substr(13), "ok"},
        {"white space around", " \n" + codeWith({}) + "\t ", "ok"},
        // 2: version
        {"version 2", codeWith({{"v", "2"}}), "PairingCodeError(unsupportedVersion)"},
        {"version 2 of an otherwise bad code", codeWith({{"v", "2"}, {"k", std::nullopt}}),
         "PairingCodeError(unsupportedVersion)"},
        {"no version", codeWith({{"v", std::nullopt}}), "PairingCodeError(unsupportedVersion)"},
        {"version 1.0", codeWith({{"v", "1.0"}}), "PairingCodeError(unsupportedVersion)"},
        // 3: pairing key seed
        {"no k", codeWith({{"k", std::nullopt}}), "PairingCodeError(missingField: k)"},
        {"empty k", codeWith({{"k", ""}}), "PairingCodeError(missingField: k)"},
        {"k outside base64url", codeWith({{"k", "ab*d"}}), "PairingCodeError(corrupted)"},
        {"k in the standard alphabet", codeWith({{"k", "//8"}}), "PairingCodeError(corrupted)"},
        {"bad k before missing fp", codeWith({{"k", "ab*d"}, {"fp", std::nullopt}}),
         "PairingCodeError(corrupted)"},
        // 4: host key digest
        {"no fp", codeWith({{"fp", std::nullopt}}), "PairingCodeError(missingField: fp)"},
        {"fp outside base64url", codeWith({{"fp", "a b"}}), "PairingCodeError(corrupted)"},
        {"short k before missing fp", codeWith({{"k", b31}, {"fp", std::nullopt}}),
         "PairingCodeError(missingField: fp)"},
        // 5: lengths
        {"k of 31 bytes", codeWith({{"k", b31}}), "PairingCodeError(corrupted)"},
        {"fp of 31 bytes", codeWith({{"fp", b31}}), "PairingCodeError(corrupted)"},
        {"fp of 33 bytes", codeWith({{"fp", b33}}), "PairingCodeError(corrupted)"},
        {"padded k and fp", codeWith({{"k", kSeedUrl + "="}, {"fp", kFpUrl + "="}}), "ok"},
        {"escaped padding", codeWith({{"k", kSeedUrl + "%3D"}}), "ok"},
        // 6: port
        {"no p", codeWith({{"p", std::nullopt}}), "PairingCodeError(missingField: p)"},
        {"empty p", codeWith({{"p", ""}}), "PairingCodeError(missingField: p)"},
        {"port 0", codeWith({{"p", "0"}}), "PairingCodeError(badPort)"},
        {"port 65536", codeWith({{"p", "65536"}}), "PairingCodeError(badPort)"},
        {"port with a letter", codeWith({{"p", "22a"}}), "PairingCodeError(badPort)"},
        {"negative port", codeWith({{"p", "-22"}}), "PairingCodeError(badPort)"},
        {"huge port", codeWith({{"p", "99999999999999999999999"}}), "PairingCodeError(badPort)"},
        {"port 1", codeWith({{"p", "1"}}), "ok"},
        {"port 65535", codeWith({{"p", "65535"}}), "ok"},
        {"bad port before bad id", codeWith({{"p", "0"}, {"id", "x"}}),
         "PairingCodeError(badPort)"},
        // 7: pairing id
        {"no id", codeWith({{"id", std::nullopt}}), "PairingCodeError(missingField: id)"},
        {"upper-case id", codeWith({{"id", "0123456789AB"}}), "PairingCodeError(badId)"},
        {"11 digits", codeWith({{"id", "0123456789a"}}), "PairingCodeError(badId)"},
        {"13 digits", codeWith({{"id", "0123456789abc"}}), "PairingCodeError(badId)"},
        {"not hex", codeWith({{"id", "0123456789ag"}}), "PairingCodeError(badId)"},
        // 8: user
        {"no u", codeWith({{"u", std::nullopt}}), "PairingCodeError(missingField: u)"},
        {"empty u", codeWith({{"u", ""}}), "PairingCodeError(missingField: u)"},
        // 9: addresses
        {"no a", codeWith({{"a", std::nullopt}}), "PairingCodeError(missingField: a)"},
        {"empty a", codeWith({{"a", ""}}), "PairingCodeError(missingField: a)"},
        {"only commas", codeWith({{"a", ",,"}}), "PairingCodeError(missingField: a)"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.text), c.result) << c.name << ": " << c.text;
}

TEST(PairingUrl, ReadsAddressesAndName) {
    using Addresses = std::vector<std::string>;
    // Empty items in the address list are dropped, and a missing or empty name falls back to the
    // first address that is left: ,h2,h3 gives h2 and h3 with the name h2. Escapes are undone
    // before the list is split, so h1%2Ch2 counts as two addresses.
    const struct {
        const char* name;
        Params params;
        Addresses addresses;
        std::string serverName;
    } cases[] = {
        {"empty item between", {{"a", "h1,,h2"}}, Addresses{"h1", "h2"}, "My Server"},
        {"trailing comma", {{"a", "h1,"}, {"n", std::nullopt}}, Addresses{"h1"}, "h1"},
        {"no name", {{"n", std::nullopt}}, Addresses{"h1.example", "10.0.0.1"}, "h1.example"},
        {"empty name", {{"n", ""}}, Addresses{"h1.example", "10.0.0.1"}, "h1.example"},
        {"leading comma", {{"a", ",h2,h3"}, {"n", std::nullopt}}, Addresses{"h2", "h3"}, "h2"},
        {"escaped comma", {{"a", "h1%2Ch2"}}, Addresses{"h1", "h2"}, "My Server"},
        {"IPv6",
         {{"a", "2001:db8::1,fe80::1%25eth0"}, {"n", std::nullopt}},
         Addresses{"2001:db8::1", "fe80::1%eth0"},
         "2001:db8::1"},
        {"UTF-8 name", {{"n", "Zaż%C3%B3łć"}}, Addresses{"h1.example", "10.0.0.1"}, "Zażółć"},
    };
    for (const auto& c : cases) {
        const PairingUrl code = PairingUrl::parse(codeWith(c.params));
        EXPECT_EQ(code.addresses, c.addresses) << c.name;
        EXPECT_EQ(code.name, c.serverName) << c.name;
    }
    // The user name is decoded like a form value: the escaped bytes C3 B3 become ó and the plus
    // becomes a space.
    EXPECT_EQ(PairingUrl::parse(codeWith({{"u", "j%C3%B3zef+k"}})).user, "józef k");
}

TEST(PairingErrors, TextForms) {
    // The detail follows the problem after a colon, and without a detail the colon goes too.
    EXPECT_STREQ(PairingCodeError(PairingCodeProblem::missingField, "fp").what(),
                 "PairingCodeError(missingField: fp)");
    EXPECT_STREQ(PairingCodeError(PairingCodeProblem::badId).what(), "PairingCodeError(badId)");
    EXPECT_STREQ(PairingFailed(PairingProblem::rejected, "pairing expired").what(),
                 "PairingFailed(rejected: pairing expired)");
    EXPECT_STREQ(PairingFailed(PairingProblem::rejected).what(), "PairingFailed(rejected)");
    EXPECT_STREQ(PairingFailed(PairingProblem::badResponse).what(), "PairingFailed(badResponse)");
    const PairingFailed failed(PairingProblem::rejected, "x");
    EXPECT_EQ(failed.error(), "x");
    EXPECT_EQ(failed.problem(), PairingProblem::rejected);
}
