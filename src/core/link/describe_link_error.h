#pragma once

#include <QString>
#include <exception>

namespace ostrel {

class AppLocalizations;

// The user text of any error met while linking devices: a DeviceLinkError by its problem,
// anything else as describeError gives it.
QString describeLinkError(const AppLocalizations& l10n, const std::exception_ptr& error);

}  // namespace ostrel
