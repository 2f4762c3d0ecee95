#pragma once

// How the kit's widgets take the scheme's colours and fonts: tones for icons, the style
// sheet's hooks, and the focus ring they draw themselves.

#include <QColor>
#include <QFont>
#include <QString>
#include <QVariant>

class QPainter;
class QRectF;
class QWidget;

namespace ostrel {

// Colours of the scheme that icons are drawn in.
enum class Tone { onSurface, onSurfaceVariant, primary, error, onPrimaryContainer, onErrorContainer,
                  success };
QColor toneColor(Tone tone);

// Style-sheet hooks (see appStyleSheet): "kind" for buttons, fields and frames, "role" for
// labels, and any other flag; the widget is polished again so the change shows at once.
void setStyleProperty(QWidget* widget, const char* name, const QVariant& value);
inline void setStyleKind(QWidget* widget, const char* kind) {
    setStyleProperty(widget, "kind", QString::fromLatin1(kind));
}
inline void setStyleRole(QWidget* widget, const char* role) {
    setStyleProperty(widget, "role", QString::fromLatin1(role));
}

// A monospace font of the given size in logical pixels.
QFont monoFont(qreal pixels);
// The widget's font scaled and weighted (titles, headings).
QFont scaledFont(const QFont& base, qreal factor, QFont::Weight weight = QFont::Normal);

// Whether `widget` should show that it has the focus: it has it, and the user moves the
// focus with the keyboard (a click on a button shows no ring, as on the desktop).
bool showsFocusRing(const QWidget* widget);
// A focus ring along `shape` (2 pixels wide, inside it), in `color` or else the scheme's
// primary colour.
void paintFocusRing(QPainter& painter, const QRectF& shape, qreal radius,
                    const QColor& color = {});

}  // namespace ostrel
