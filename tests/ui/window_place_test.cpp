/*
 * Checks that the window reopens where it was closed. Closing writes position, size and the
 * maximized flag to a file in the data directory; the next window on that directory reads it and
 * fits the place onto the screens present. The tests go through this whole path with real windows,
 * then check the fitting and the reading by themselves. What the file holds is not taken on faith:
 * unusable content counts as no place at all.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#include "app/app_state.h"
#include "support/app_support.h"
#include "ui/ostrel_app.h"
#include "ui/window_place.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// The part of the screen not taken by panels. Places are worked out from it, so the tests do not
// depend on one screen size.
QRect availableArea() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// The old file is removed first, so a file that appears was written by this close. Writing may go
// on after close() returns, hence the wait. The condition is evaluated once more at the end,
// because the wait may also have run out.
bool closeAndWaitForTheFile(OstrelApp& window, const QString& path) {
    QFile::remove(path);
    if (!window.close()) return false;
    const auto written = [&] { return readWindowPlace(path).has_value(); };
    waitFor(waitUntilTask(written));
    return written();
}

}  // namespace

TEST(WindowPlace, TheNextStartOpensWhereTheLastRunClosed) {
    TempDir dir;
    const QString path = windowPlacePath(dir.path());
    const QRect area = availableArea();
    // Half the area, set in by 30 and 40 pixels, lies wholly on the screen, so fitting has no
    // reason to alter it.
    const QRect place(area.left() + 30, area.top() + 40, area.width() / 2, area.height() / 2);
    {
        auto state = loadState(dir);
        OstrelApp window(*state);
        window.show();
        settle();
        window.move(place.topLeft());
        window.resize(place.size());
        settle();
        ASSERT_TRUE(closeAndWaitForTheFile(window, path));
    }
    {
        auto state = loadState(dir);  // a new run on the same data
        OstrelApp window(*state);
        window.show();
        settle();
        // Position and size are compared as the pair that move() and resize() set; in Qt, pos()
        // counts the window frame and size() does not.
        EXPECT_EQ(QRect(window.pos(), window.size()), place);
        EXPECT_FALSE(window.isMaximized());

        // Closed maximized: the next run is maximized, and keeps the place to return to.
        window.showMaximized();
        settle();
        ASSERT_TRUE(closeAndWaitForTheFile(window, path));
        // The place saved is the one from before maximizing, not the area filled by the maximized
        // window.
        EXPECT_EQ(readWindowPlace(path), (WindowPlace{place, true}));
    }
    auto state = loadState(dir);
    OstrelApp window(*state);
    window.show();
    settle();
    // The window state is a set of flags, so this one is tested by itself.
    EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
}

TEST(WindowPlace, APlaceOffTheScreensOfNowIsBroughtBack) {
    TempDir dir;
    const QRect area = availableArea();
    // Beyond the lower right corner and three times too wide, but of a height that fits. Only the
    // width may shrink, to that of the area; the height stays.
    waitFor(saveWindowPlace(windowPlacePath(dir.path()),
                            {QRect(area.right() + 3000, area.bottom() + 2000, area.width() * 3,
                                   area.height() / 2),
                             false}));
    auto state = loadState(dir);
    OstrelApp window(*state);
    window.show();
    settle();
    const QRect shown(window.pos(), window.size());
    EXPECT_TRUE(area.contains(shown)) << shown.x() << "," << shown.y() << " " << shown.width()
                                      << "x" << shown.height();
    EXPECT_EQ(shown.width(), area.width());
    EXPECT_EQ(shown.height(), area.height() / 2);
}

// The place goes to the screen it overlaps most, or to the primary one, given last, if it overlaps
// none. There it is shrunk to fit and moved just far enough to lie inside.
TEST(WindowPlace, FitOnScreens) {
    const QRect left(0, 0, 1920, 1050);     // a panel takes the bottom 30 pixels
    const QRect right(1920, 0, 1280, 1024);
    // Two of them worked out: at y 900 a height of 600 passes the bottom edge 1050, so y becomes
    // 1050 - 600 = 450. From x 1800, a width of 800 covers 120 pixels of the left screen and 680
    // of the right, so x becomes 1920.
    const struct {
        const char* what;
        QRect place;
        QRect expected;
    } cases[] = {
        {"inside stays", QRect(100, 100, 800, 600), QRect(100, 100, 800, 600)},
        {"on the second screen stays", QRect(2000, 50, 800, 600), QRect(2000, 50, 800, 600)},
        {"over the panel moves up", QRect(100, 900, 800, 600), QRect(100, 450, 800, 600)},
        {"across both goes to the one it covers most", QRect(1800, 10, 800, 600),
         QRect(1920, 10, 800, 600)},
        {"too big shrinks", QRect(-50, -50, 4000, 3000), QRect(0, 0, 1920, 1050)},
        {"off every screen goes to the primary", QRect(9000, 9000, 800, 600),
         QRect(1120, 450, 800, 600)},
        {"left of every screen", QRect(-900, 100, 800, 600), QRect(0, 100, 800, 600)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fitOnScreens(c.place, {left, right}, left), c.expected) << c.what;
}

TEST(WindowPlace, DamagedOrOddFilesAreIgnored) {
    TempDir dir;
    const QString path = windowPlacePath(dir.path());
    EXPECT_EQ(readWindowPlace(path), std::nullopt);  // missing
    // Position and size must be whole numbers that fit an int, and the size must be positive;
    // negative positions are fine. The maximized flag may be missing or of the wrong type. A width
    // of 2147483647 fits an int but is still refused: added to x 10 it would pass the range.
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {R"({"x":10,"y":20,"width":800,"height":600,"maximized":false})", true},
        {R"({"x":10,"y":20,"width":800,"height":600})", true},
        {R"({"x":-10,"y":-20,"width":800,"height":600,"maximized":"yes"})", true},
        {"", false},
        {"[1,2,3]", false},
        {R"({"x":10,"y":20,"width":800})", false},
        {R"({"x":"10","y":20,"width":800,"height":600})", false},
        {R"({"x":10.5,"y":20,"width":800,"height":600})", false},
        {R"({"x":10,"y":20,"width":0,"height":600})", false},
        {R"({"x":10,"y":20,"width":800,"height":-600})", false},
        {R"({"x":99999999999,"y":20,"width":800,"height":600})", false},
        {R"({"x":10,"y":20,"width":2147483647,"height":600})", false},
        {"{\"x\":1", false},
    };
    for (const auto& c : cases) {
        writeFile(path, c.text);
        EXPECT_EQ(readWindowPlace(path).has_value(), c.valid) << c.text;
    }
    // Leading spaces are legal in JSON and the object after them is valid, so the length alone is
    // the reason to refuse this file.
    std::string padded(5000, ' ');  // too long to be ours
    padded += R"({"x":10,"y":20,"width":800,"height":600})";
    writeFile(path, padded);
    EXPECT_EQ(readWindowPlace(path), std::nullopt);
}
