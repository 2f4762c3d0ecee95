#pragma once

#include <QWidget>

namespace ostrel {

// The warning card of a device link that came from outside the app (a link opened in
// another program): the user should only go on with a request they started themselves.
QWidget* linkFromOutsideBanner(QWidget* parent);

}  // namespace ostrel
