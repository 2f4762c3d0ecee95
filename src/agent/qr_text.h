#pragma once

// A QR code drawn for a terminal with half blocks (two rows of modules per text line), in
// explicit black on white so that dark and light terminal themes both scan.

#include <string>

namespace ostrel::agent {

// Empty when the agent was built without a QR encoder or the text does not fit.
std::string qrText(const std::string& text);

}  // namespace ostrel::agent
