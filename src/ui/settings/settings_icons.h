#pragma once

// The icons of the settings rows that the kit does not have, drawn the kit's way (strokes on
// a 24-unit grid) so they match the rest, and a label that redraws them when the theme
// changes.

#include <QLabel>

#include "ui/kit/buttons.h"
#include "ui/kit/icons.h"
#include "ui/kit/style.h"

namespace ostrel {

enum class SettingsIcon {
    language,    // a globe
    brightness,  // a sun, half filled
    palette,     // a painter's palette
    textSize,    // a large and a small T
    colorLens,   // a drop of colour
    textFields,  // a text cursor over a line
    light,       // a light bulb
    swipe,       // arrows up and down
    command,     // the command-key loop
    spaceBar,    // the space bar's bracket
    bell,
    pin,         // a field of hidden digits
    diagnostics, // a pulse line
    chevron,     // a chevron pointing right
    gear,        // the settings
    kit,         // one of the kit's icons (see SettingsIconLabel)
};

QPixmap settingsIconPixmap(SettingsIcon icon, int size, const QColor& color,
                           qreal devicePixelRatio = 1.0);

// A row's leading icon in a tone of the scheme, drawn again when the palette changes.
class SettingsIconLabel : public QLabel {
    Q_OBJECT

public:
    SettingsIconLabel(SettingsIcon icon, QWidget* parent = nullptr, int size = 24,
                      Tone tone = Tone::onSurfaceVariant);
    // One of the kit's own icons.
    SettingsIconLabel(IconKind kind, QWidget* parent = nullptr, int size = 24,
                      Tone tone = Tone::onSurfaceVariant);

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    SettingsIcon icon_;
    IconKind kind_ = IconKind::info;
    int size_;
    Tone tone_;
};

// The round title-bar button (tooltip "Settings") that opens the settings.
class SettingsButton : public IconButton {
    Q_OBJECT

public:
    explicit SettingsButton(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
};

}  // namespace ostrel
