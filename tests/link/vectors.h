#pragma once

// Known-answer vectors made outside our code by tests/data/link_crypto/make-vectors.sh.

#include <nlohmann/json.hpp>
#include <string>

#include "ostrel_core/bytes.h"

namespace ostrel::test {

const nlohmann::ordered_json& linkVectors();
Bytes fromHex(const std::string& hex);

}  // namespace ostrel::test
