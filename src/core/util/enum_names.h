#pragma once

// Enumerations are stored in JSON by their member names, exactly as declared.
// Specialise EnumNames<E> with the names in declaration order.

#include <QString>
#include <array>
#include <optional>
#include <string_view>

namespace ostrel {

template <class E>
struct EnumNames;

template <class E>
QString enumName(E value) {
    const auto& names = EnumNames<E>::names;
    const auto index = static_cast<std::size_t>(value);
    return index < names.size() ? QString::fromLatin1(names[index].data(), names[index].size())
                                : QString();
}

template <class E>
std::optional<E> enumFromName(std::string_view name) {
    const auto& names = EnumNames<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<E>(i);
    return std::nullopt;
}

template <class E>
std::optional<E> enumFromName(const QString& name) {
    return enumFromName<E>(std::string_view(name.toStdString()));
}

}  // namespace ostrel
