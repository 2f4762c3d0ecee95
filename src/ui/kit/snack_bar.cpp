/*
 * Places a message bar over the bottom of a window and removes it when its timer fires. The bar is
 * a direct child of the window and filters its events, to follow resizes and to stay on top of
 * children added later.
 */
#include "ui/kit/snack_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

#include "ui/kit/labels.h"
#include "ui/kit/style.h"

namespace ostrel {

namespace {
constexpr int kMaxWidth = 560;
constexpr int kMargin = 16;
}  // namespace

SnackBar::SnackBar(QWidget* window, const QString& text) : QFrame(window) {
    setObjectName(QStringLiteral("snackBar"));
    setStyleKind(this, "snack");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    label_ = plainLabel(text, this, true);
    layout->addWidget(label_);
    window->installEventFilter(this);
    place();
}

QString SnackBar::text() const {
    return label_->text();
}

// Centres the bar: a window 1000 wide gives width 560 at x 220, one 400 wide gives 368 at x 16.
// The height follows from the wrapped text at that width.
void SnackBar::place() {
    const QWidget* window = parentWidget();
    const int width = std::min(kMaxWidth, window->width() - 2 * kMargin);
    const int height = layout()->totalHeightForWidth(width);
    setGeometry((window->width() - width) / 2, window->height() - height - kMargin, width, height);
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize) place();
        // Stays above sheets and pages that are shown after it.
        if (event->type() == QEvent::ChildAdded) QTimer::singleShot(0, this, [this] { raise(); });
    }
    return QFrame::eventFilter(watched, event);
}

SnackBar* showSnackBar(QWidget* context, const QString& text, std::chrono::milliseconds duration,
                       Clock& clock) {
    QWidget* window = context->window();
    // Hidden first, since deleteLater waits for the event loop and both bars would show until
    // then.
    for (SnackBar* old : window->findChildren<SnackBar*>(Qt::FindDirectChildrenOnly)) {
        old->hide();
        old->deleteLater();
    }
    auto* bar = new SnackBar(window, text);
    bar->show();
    bar->raise();
    bar->hideTimer_ = clock.startTimer(duration, [bar] {
        bar->hide();
        bar->deleteLater();
    });
    return bar;
}

}  // namespace ostrel
