/*
 * Reads typed values out of parsed JSON and reports mismatches as JsonFormatError messages that
 * name the key. The required readers go through requireMember(), which finds the key or throws,
 * and then check the type before taking the value. The optional ones treat a missing key and null
 * alike, yet still reject a wrong type. parseJson() and dumpJson() convert from and to text.
 */
#include "core/util/json.h"

#include "core/errors/errors.h"

namespace ostrel {

namespace {
[[noreturn]] void fail(const char* key, const char* expected) {
    throw JsonFormatError(QStringLiteral("\"%1\" must be %2")
                              .arg(QString::fromUtf8(key), QString::fromUtf8(expected)));
}
}  // namespace

std::string dumpJson(const Json& value) {
    // Invalid UTF-8 is replaced rather than thrown on, so a badly encoded text does not make
    // writing fail; -1 keeps the output on one line.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ParsedJson parseJson(std::string_view text, const QString& what) {
    try {
        return parseBoundedJson(text, kFileJsonLimits);
    } catch (const BoundedJsonError& e) {
        throw JsonFormatError(what + QStringLiteral(" is ") + QString::fromUtf8(e.what()));
    }
}

void requireObject(const ParsedJson& value, const char* what) {
    if (!value.is_object()) fail(what, "an object");
}

void requireArray(const ParsedJson& value, const char* what) {
    if (!value.is_array()) fail(what, "a list");
}

const ParsedJson& requireMember(const ParsedJson& object, const char* key) {
    requireObject(object, "the record");
    auto it = object.find(key);
    if (it == object.end())
        throw JsonFormatError(QStringLiteral("\"%1\" is missing").arg(QString::fromUtf8(key)));
    // The reference points into object, so it must not outlive it.
    return *it;
}

QString asString(const ParsedJson& value, const char* what) {
    if (!value.is_string()) fail(what, "a text");
    return fromStd(value.get_ref<const std::string&>());
}

QString readString(const ParsedJson& object, const char* key) {
    return asString(requireMember(object, key), key);
}

int readInt(const ParsedJson& object, const char* key) {
    const ParsedJson& value = requireMember(object, key);
    if (!value.is_number_integer()) fail(key, "a whole number");
    const auto number = value.get<long long>();
    // 3000000000 fits a long long but not an int: it is refused here, where the cast below would
    // otherwise change its value.
    if (number < INT32_MIN || number > INT32_MAX) fail(key, "a whole number in range");
    return static_cast<int>(number);
}

QStringList readStringList(const ParsedJson& object, const char* key) {
    const ParsedJson& value = requireMember(object, key);
    if (!value.is_array()) fail(key, "a list of texts");
    QStringList result;
    // One item that is not a text fails the whole list, and the message names the list's key.
    for (const ParsedJson& item : value) result << asString(item, key);
    return result;
}

std::optional<QString> readOptionalString(const ParsedJson& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return asString(*it, key);
}

std::optional<int> readOptionalInt(const ParsedJson& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    // Looks the key up again so that the whole-number checks stay in one place.
    return readInt(object, key);
}

std::optional<bool> readOptionalBool(const ParsedJson& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) fail(key, "true or false");
    return it->get<bool>();
}

}  // namespace ostrel
