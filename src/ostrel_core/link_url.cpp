/*
 * Splits a link into a lower-case scheme, a lower-case host and a list of decoded query pairs, and
 * encodes single query values the other way. parseLinkUrl works on one view that shrinks as parts
 * are taken: the scheme goes first, then fragment and query are cut off, and what is left gives
 * the host. The query pieces then pass through formDecode, and one bad piece rejects the whole
 * link. Letters and digits are tested as ASCII ranges, so the result does not depend on the
 * locale.
 */
#include "ostrel_core/link_url.h"

#include "ostrel_core/utf8.h"

namespace ostrel {

namespace {

bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (isAsciiDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only A to Z change; the bytes of multi-byte UTF-8 characters are all above 0x7F and pass through
// untouched.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<std::string> formDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%') {
            // An escape needs three characters counted from the "%". With "a%4", i is 1 and only
            // two are left, so the reads at i + 1 and i + 2 must not happen.
            if (text.size() - i < 3) return std::nullopt;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    // The check has to follow the decoding: the escapes are plain ASCII, yet "%FF" turns into a
    // byte that UTF-8 never contains.
    if (!isValidUtf8(out)) return std::nullopt;
    return out;
}

}  // namespace

const std::string* LinkUrl::param(std::string_view name) const {
    for (const auto& [key, value] : query)
        if (key == name) return &value;
    return nullptr;
}

std::optional<LinkUrl> parseLinkUrl(std::string_view input) {
    const std::string text = trimWhitespace(input);
    if (!isValidUtf8(text)) return std::nullopt;
    // The view points into the local copy, so whatever the result keeps must be copied into
    // strings of its own.
    std::string_view rest(text);

    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAsciiAlpha(rest[0]))
        return std::nullopt;
    for (char c : rest.substr(0, colon))
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    LinkUrl url;
    url.scheme = lower(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);

    // The fragment goes before the query is looked for, so a "?" behind the "#" does not start a
    // query.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos)
        rest = rest.substr(0, hash);
    std::string_view query;
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        // Without a "/" the find gives npos and the whole rest is the host. A port or user name is
        // not split off: "//pair:80/x" gives the host "pair:80".
        url.host = lower(rest.substr(0, rest.find('/')));
    }

    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        const std::size_t equals = piece.find('=');
        auto name = formDecode(piece.substr(0, equals));
        // A piece without "=" is a name with an empty value: "a&b=1" gives ("a", "") and ("b",
        // "1"). Only the first "=" separates, later ones belong to the value.
        auto value = formDecode(equals == std::string_view::npos ? std::string_view()
                                                                 : piece.substr(equals + 1));
        if (!name || !value) return std::nullopt;
        url.query.emplace_back(std::move(*name), std::move(*value));
    }
    return url;
}

std::string formEncode(std::string_view value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (isAsciiAlpha(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            // Through unsigned char, since a negative char would give a negative index after the
            // shift. The byte 0xC3 becomes "%C3".
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return out;
}

}  // namespace ostrel
