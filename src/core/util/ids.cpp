/*
 * Draws identifiers from random bytes, with no counter or state kept.
 */
#include "core/util/ids.h"

#include "ostrel_core/bytes.h"

namespace ostrel {

QString newId() {
    return QString::fromStdString(hexEncode(randomBytes(8)));
}

}  // namespace ostrel
