#pragma once

// Readable C++ names, for log lines that name an error's type.

#include <QString>
#include <typeinfo>

namespace ostrel {

// The demangled form of a mangled C++ name, or the name itself when it is not one.
QString demangled(const char* mangled);

// The readable name of a type, e.g. "ostrel::HostKeyMismatch".
QString typeName(const std::type_info& type);

}  // namespace ostrel
