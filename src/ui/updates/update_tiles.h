#pragma once

// The update tiles of the settings screen: the automatic check, automatic installation (where
// this copy can install by itself) and "Check now". Each tile keeps itself up to date with the
// settings and the updater.

#include <QList>

class QWidget;

namespace ostrel {

class AppSettings;
class DesktopUpdater;

// The tiles in their order, parented to `context`.
QList<QWidget*> updateSettingsTiles(QWidget* context, AppSettings& settings,
                                    DesktopUpdater& updater);

}  // namespace ostrel
