#pragma once

// The version of this build, and the "about" dialog that shows it.

#include <QPointer>
#include <QString>

class QWidget;

namespace ostrel {

// The version the build was made as (the project's version in CMake) and its build number.
QString appVersion();
QString appBuildNumber();

// The toolkit's about box: the name, the version line and the app's icon.
void showAboutDialog(QWidget* context);

}  // namespace ostrel
