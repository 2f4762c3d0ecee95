/*
 * Puts text in single quotes for sh, turning it's into 'it'\''s'.
 */
#include "core/util/sh_quote.h"

namespace ostrel {

QString shQuote(const QString& text) {
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

}  // namespace ostrel
