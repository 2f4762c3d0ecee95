/*
 * Lets a drag started through makeMime be recognised when it is dropped, by keeping its source and
 * paths here and putting only a serial and the router's address into the mime data.
 */
#include "ui/files/file_drag.h"

#include "core/files/panel_controller.h"

namespace ostrel {

DragRouter::DragRouter(Request request, QObject* parent) : QObject(parent), request_(std::move(request)) {}

QString DragRouter::mimeType() {
    return QStringLiteral("application/x-ostrel-panel-drag");
}

QMimeData* DragRouter::makeMime(PanelController* source, const QStringList& paths) {
    // Only the newest drag is kept: after a second call, data from the first no longer matches in
    // dragOf.
    current_ = {source, paths};
    auto* mime = new QMimeData;
    // The serial ties the data to this router's drag: a stale or foreign one matches nothing.
    mime->setData(mimeType(), QByteArray::number(++serial_) + '@' + QByteArray::number(quintptr(this)));
    return mime;
}

std::optional<PanelDrag> DragRouter::dragOf(const QMimeData* mime) const {
    if (!mime || !mime->hasFormat(mimeType())) return std::nullopt;
    const QByteArray expected = QByteArray::number(serial_) + '@' + QByteArray::number(quintptr(this));
    // If the source panel's controller is destroyed during the drag, its pointer is null and the
    // drag carries nothing.
    if (mime->data(mimeType()) != expected || !current_.source) return std::nullopt;
    return current_;
}

void DragRouter::drop(const PanelDrag& drag, std::optional<QString> intoDir) const {
    if (!drag.source || drag.paths.isEmpty() || !request_) return;
    request_(drag.source, drag.paths, std::move(intoDir));
}

}  // namespace ostrel
