#include "core/terminal/status_request_guard.h"

#include <QByteArrayView>
#include <array>

namespace ostrel {

namespace {

constexpr QByteArrayView kIntroducer("\x1bP$q");

// The requests libvterm answers: SGR, the scroll region, the side margins, the cursor
// style and character protection.
bool isKnownRequest(QByteArrayView request) {
    static constexpr std::array<QByteArrayView, 6> known{"", "m", "r", "s", " q", "\"q"};
    for (QByteArrayView k : known)
        if (request == k) return true;
    return false;
}

// The request after the introducer at `from`, up to BEL or ESC \; nothing when it does not
// end in `text`.
std::optional<QByteArrayView> requestAt(QByteArrayView text, qsizetype from) {
    const qsizetype start = from + kIntroducer.size();
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] == '\x07') return text.sliced(start, i - start);
        if (text[i] == '\x1b') {
            if (i + 1 < text.size() && text[i + 1] == '\\') return text.sliced(start, i - start);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<QByteArray> defuseStatusRequests(const char* data, qsizetype size) {
    const QByteArrayView text(data, size);
    qsizetype at = text.indexOf(kIntroducer);
    if (at < 0) return std::nullopt;
    QByteArray out;
    qsizetype copied = 0;
    for (; at >= 0; at = text.indexOf(kIntroducer, at + kIntroducer.size())) {
        const std::optional<QByteArrayView> request = requestAt(text, at);
        if (request && isKnownRequest(*request)) continue;
        out += text.sliced(copied, at + 2 - copied);  // up to and with ESC P
        out += '1';
        copied = at + 2;
    }
    if (copied == 0) return std::nullopt;
    out += text.sliced(copied);
    return out;
}

}  // namespace ostrel
