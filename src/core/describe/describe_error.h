#pragma once

#include <QString>
#include <exception>

namespace ostrel {

class AppLocalizations;

// The one place where an error becomes a sentence for the user.
QString describeError(const AppLocalizations& l10n, const std::exception_ptr& error);

}  // namespace ostrel
