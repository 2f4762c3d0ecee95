/*
 * Turns the text of a pairing link into a PairingUrl, or throws a PairingCodeError that says which
 * rule failed first, and builds the message texts of the pairing errors. parse checks scheme, host
 * and version before it looks at other parameters, so a foreign link is not reported as a damaged
 * code. Each later field goes through required and then its own check. The order of those checks
 * is visible to callers, because it decides which problem they get.
 */
#include "ostrel_core/pairing_url.h"

#include "ostrel_core/link_crypto.h"
#include "ostrel_core/link_url.h"

namespace ostrel {

namespace {

[[noreturn]] void fail(PairingCodeProblem problem, std::string field = {}) {
    throw PairingCodeError(problem, std::move(field));
}

// A parameter that must be there and not be empty.
const std::string& required(const LinkUrl& url, const char* name) {
    // The reference returned below points into url, so it may be used only as long as that LinkUrl
    // lives.
    const std::string* value = url.param(name);
    if (!value || value->empty()) fail(PairingCodeProblem::missingField, name);
    return *value;
}

// Exactly 12 lower-case hex digits; upper-case ones are refused.
bool isPairingId(const std::string& id) {
    if (id.size() != 12) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A decimal port of digits only; nullopt outside 1–65535.
std::optional<int> parsePort(const std::string& text) {
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // The limit is tested after each digit, so value never passes 65535 * 10 + 9 = 655359 and
        // a long digit string cannot overflow. Leading zeros are accepted: "0022" is 22.
        value = value * 10 + (c - '0');
        if (value > 65535) return std::nullopt;
    }
    // Catches "0" and also an empty text, for which the loop never runs.
    if (value < 1) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

std::string_view pairingCodeProblemName(PairingCodeProblem problem) {
    switch (problem) {
        case PairingCodeProblem::notOstrel: return "notOstrel";
        case PairingCodeProblem::unsupportedVersion: return "unsupportedVersion";
        case PairingCodeProblem::missingField: return "missingField";
        case PairingCodeProblem::badPort: return "badPort";
        case PairingCodeProblem::badId: return "badId";
        case PairingCodeProblem::corrupted: return "corrupted";
    }
    return "unknown";
}

PairingCodeError::PairingCodeError(PairingCodeProblem problem, std::string field)
    : problem_(problem), field_(std::move(field)) {
    // The text is built here once, because what() is noexcept and hands out a pointer that must
    // stay valid as long as the error does.
    text_ = "PairingCodeError(" + std::string(pairingCodeProblemName(problem_));
    if (!field_.empty()) text_ += ": " + field_;
    text_ += ')';
}

std::string_view pairingProblemName(PairingProblem problem) {
    switch (problem) {
        case PairingProblem::rejected: return "rejected";
        case PairingProblem::badResponse: return "badResponse";
    }
    return "unknown";
}

PairingFailed::PairingFailed(PairingProblem problem, std::optional<std::string> error)
    : problem_(problem), error_(std::move(error)) {
    text_ = "PairingFailed(" + std::string(pairingProblemName(problem_));
    if (error_) text_ += ": " + *error_;
    text_ += ')';
}

PairingUrl PairingUrl::parse(std::string_view text) {
    const auto url = parseLinkUrl(text);
    if (!url || url->scheme != "ostrel" || url->host != "pair") fail(PairingCodeProblem::notOstrel);
    const std::string* version = url->param("v");
    if (!version || *version != "1") fail(PairingCodeProblem::unsupportedVersion);

    PairingUrl code;
    auto seed = unb64url(required(*url, "k"));
    if (!seed) fail(PairingCodeProblem::corrupted);
    // From here the seed belongs to code, whose destructor wipes it, also when one of the checks
    // below throws.
    code.pairingSeed = std::move(*seed);
    const auto digest = unb64url(required(*url, "fp"));
    if (!digest) fail(PairingCodeProblem::corrupted);
    if (code.pairingSeed.size() != 32 || digest->size() != 32) fail(PairingCodeProblem::corrupted);

    const auto port = parsePort(required(*url, "p"));
    if (!port) fail(PairingCodeProblem::badPort);
    code.port = *port;
    // The id is only checked for its form; the result does not keep it.
    if (!isPairingId(required(*url, "id"))) fail(PairingCodeProblem::badId);
    code.user = required(*url, "u");

    const std::string& addresses = required(*url, "a");
    std::size_t start = 0;
    while (start <= addresses.size()) {
        // Without a further comma the end of the text closes the last piece, and start then moves
        // past the size and ends the loop. For "a,,b" the pieces are 0 to 1, the empty 2 to 2,
        // which is skipped, and 3 to 4.
        const std::size_t comma = std::min(addresses.find(',', start), addresses.size());
        if (comma > start) code.addresses.push_back(addresses.substr(start, comma - start));
        start = comma + 1;
    }
    // "a" made only of commas would leave a server without an address.
    if (code.addresses.empty()) fail(PairingCodeProblem::missingField, "a");

    code.fingerprint = "SHA256:" + base64EncodeUnpadded(*digest);
    const std::string* name = url->param("n");
    // A missing or empty name falls back to the first address; front() relies on the check for an
    // empty list above.
    code.name = name && !name->empty() ? *name : code.addresses.front();
    return code;
}

}  // namespace ostrel
