#pragma once

// JSON for every file and payload. What we write is built as Json (nlohmann::ordered_json),
// which keeps keys in the order they were added: that order is part of our formats. What we
// read is parsed into ParsedJson (nlohmann::json, a map) within limits: ordered_json finds
// keys by linear search, and reading a large object into it takes quadratic time. Readers
// here throw JsonFormatError when a key is missing or holds the wrong type.

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel_core/bounded_json.h"

namespace ostrel {

using Json = nlohmann::ordered_json;
using ParsedJson = nlohmann::json;

// Our data files: records nest a few levels and have a few dozen keys; only lists (hosts,
// snippets, keys) grow with use.
inline constexpr JsonLimits kFileJsonLimits{32, 1024, 1000000};

inline std::string toStd(const QString& text) {
    return text.toStdString();
}
inline QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// Compact UTF-8 text; bytes that are not UTF-8 become U+FFFD instead of failing.
std::string dumpJson(const Json& value);
// Parses JSON text within kFileJsonLimits; throws JsonFormatError naming `what` on bad JSON
// (without quoting it: files may hold things that do not belong in a log).
ParsedJson parseJson(std::string_view text, const QString& what);

// Readers of object members.
const ParsedJson& requireMember(const ParsedJson& object, const char* key);
QString readString(const ParsedJson& object, const char* key);
int readInt(const ParsedJson& object, const char* key);
QStringList readStringList(const ParsedJson& object, const char* key);
// Absent or null gives nullopt; any other type than the expected one throws.
std::optional<QString> readOptionalString(const ParsedJson& object, const char* key);
std::optional<int> readOptionalInt(const ParsedJson& object, const char* key);
std::optional<bool> readOptionalBool(const ParsedJson& object, const char* key);
// `value` must be a string.
QString asString(const ParsedJson& value, const char* what);
void requireObject(const ParsedJson& value, const char* what);
void requireArray(const ParsedJson& value, const char* what);

}  // namespace ostrel
