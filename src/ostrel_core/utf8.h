#pragma once

// UTF-8 checks for text that arrives from other devices, links and decrypted payloads.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

// The code point that starts at `pos`, advancing `pos` past it. An invalid sequence gives
// nullopt and advances by one byte, so a caller can skip it and go on.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& pos);
void appendUtf8(std::string& out, char32_t codePoint);

// White space in the Unicode sense (what a user sees as blank), including the no-break
// spaces, the line and paragraph separators and the byte order mark.
bool isUnicodeWhitespace(char32_t codePoint);
// The text without white space at either end. Invalid sequences count as text.
std::string trimWhitespace(std::string_view text);

}  // namespace ostrel
