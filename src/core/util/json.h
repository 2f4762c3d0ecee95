#pragma once

// JSON for every file and payload: nlohmann::ordered_json keeps keys in the order they were
// added, which is part of our formats. Readers here throw JsonFormatError when a key is
// missing or holds the wrong type.

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace ostrel {

using Json = nlohmann::ordered_json;

inline std::string toStd(const QString& text) {
    return text.toStdString();
}
inline QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// Compact UTF-8 text; bytes that are not UTF-8 become U+FFFD instead of failing.
std::string dumpJson(const Json& value);
// Parses JSON text; throws JsonFormatError naming `what` on bad JSON (without quoting it:
// files may hold things that do not belong in a log).
Json parseJson(const std::string& text, const QString& what);

// Readers of object members.
const Json& requireMember(const Json& object, const char* key);
QString readString(const Json& object, const char* key);
int readInt(const Json& object, const char* key);
QStringList readStringList(const Json& object, const char* key);
// Absent or null gives nullopt; any other type than the expected one throws.
std::optional<QString> readOptionalString(const Json& object, const char* key);
std::optional<int> readOptionalInt(const Json& object, const char* key);
std::optional<bool> readOptionalBool(const Json& object, const char* key);
// `value` must be a string.
QString asString(const Json& value, const char* what);
void requireObject(const Json& value, const char* what);
void requireArray(const Json& value, const char* what);

}  // namespace ostrel
