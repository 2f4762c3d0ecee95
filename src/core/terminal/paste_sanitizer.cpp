#include "core/terminal/paste_sanitizer.h"

namespace ostrel {

QString sanitizePaste(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\r') {
            out += u'\r';
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        } else if (c == u'\n') {
            out += u'\r';
        } else if (c == u'\t') {
            out += u'\t';
        } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
            // C0 (with ESC), DEL and the C1 controls: the last could start a sequence in a
            // program that reads 8-bit controls.
            continue;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace ostrel
