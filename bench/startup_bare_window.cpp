// The peer of bench_startup: a bare Qt main window started the same way, which reports its
// first painted frame on stderr like the app does.

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <cstdio>

namespace {
class BareWindow : public QMainWindow {
protected:
    bool event(QEvent* event) override {
        const bool handled = QMainWindow::event(event);
        if (event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            std::fprintf(stderr, "first frame\n");
            std::fflush(stderr);
        }
        return handled;
    }

private:
    bool painted_ = false;
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    BareWindow window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.setCentralWidget(new QLabel(QStringLiteral("Hello")));
    window.resize(960, 640);
    window.show();
    return QApplication::exec();
}
