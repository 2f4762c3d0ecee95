/*
 * Turns mangled names into readable text with __cxa_demangle, whose result is allocated with
 * malloc, hence free as the deleter.
 */
#include "core/errors/type_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace ostrel {

QString demangled(const char* mangled) {
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return QString::fromUtf8(status == 0 && name ? name.get() : mangled);
}

QString typeName(const std::type_info& type) { return demangled(type.name()); }

}  // namespace ostrel
