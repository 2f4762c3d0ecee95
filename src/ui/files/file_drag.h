#pragma once

// Drags between the two panels of the file manager. The mime data of such a drag names the
// drag by a serial; the router keeps what it carries (the source panel and its paths) and
// hands drops on to the screen's one way into the transfer queue.

#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>

namespace ostrel {

class PanelController;

struct PanelDrag {
    QPointer<PanelController> source;
    QStringList paths;
};

class DragRouter : public QObject {
    Q_OBJECT

public:
    // (source panel, paths, folder to drop into or nothing for the target's current folder)
    using Request = std::function<void(PanelController* source, QStringList paths, std::optional<QString> intoDir)>;

    explicit DragRouter(Request request, QObject* parent = nullptr);

    // The mime data of a new drag from `source`.
    QMimeData* makeMime(PanelController* source, const QStringList& paths);
    // What a drag of ours carries; nothing for any other drag (from the system, say).
    std::optional<PanelDrag> dragOf(const QMimeData* mime) const;
    void drop(const PanelDrag& drag, std::optional<QString> intoDir) const;

    static QString mimeType();

private:
    Request request_;
    quint64 serial_ = 0;
    PanelDrag current_;
};

}  // namespace ostrel
