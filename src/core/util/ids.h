#pragma once

#include <QString>

namespace ostrel {

// A new identifier: 8 bytes of the secure random source as 16 lowercase hex digits.
QString newId();

}  // namespace ostrel
