#pragma once

// The "ostrel" links that carry pairing codes and device offers: just enough of a URL
// reader for scheme, host and query, and the query encoding of HTML forms.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {

struct LinkUrl {
    std::string scheme;  // lower case
    std::string host;    // lower case; empty when the URL has no authority
    std::vector<std::pair<std::string, std::string>> query;  // decoded, in link order

    // The first value given for `name`, or nullptr.
    const std::string* param(std::string_view name) const;
};

// Reads a link after trimming white space around it. nullopt when there is no scheme, a
// percent escape is malformed, or a decoded name or value is not UTF-8. In the query "+" is
// a space, as in form data. Path and fragment are ignored.
std::optional<LinkUrl> parseLinkUrl(std::string_view text);

// One query name or value as HTML forms encode it: UTF-8, space as "+", and every byte other
// than a letter, a digit or one of "-._~" as "%" and two upper-case hex digits.
std::string formEncode(std::string_view value);

}  // namespace ostrel
