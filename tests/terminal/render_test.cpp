// What the view draws: theme and palette colours, cursor shapes, fonts, and screenshots of
// real programs on the test server.

#include <QFontDatabase>
#include <QFontInfo>

#include "core/terminal/xterm_palette.h"
#include "ui/terminal/selection_colors.h"
#include "session/session_test_support.h"
#include "terminal_test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// For ids that are in the theme list: the lookup's pointer is dereferenced directly.
const TerminalTheme& theme(const char* id) {
    return *findTerminalTheme(QString::fromLatin1(id));
}

// Forces full alpha so that pixels compare equal to opaque colours whatever the image format
// stores. Points are widget coordinates used as image coordinates, which holds at a device pixel
// ratio of 1.
QRgb pixelAt(const QImage& image, QPoint p) {
    return image.pixel(p) | 0xFF000000u;
}

// Drops the alpha and pads to six digits, so qRgb(1, 2, 3) reads #010203 in a failure message.
QString hex(QRgb c) {
    return QStringLiteral("#%1").arg(c & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
}

// Colour `over` with its alpha drawn on opaque `under`.
QRgb blend(Argb over, Argb under) {
    // Each channel is a weighted mean, and the added 127 rounds the division to nearest. With
    // alpha 0xAA (170), 174 over 30 gives (174 * 170 + 30 * 85 + 127) / 255 = 126.
    const int a = int(over >> 24);
    auto mix = [&](int shift) {
        const int o = int(over >> shift & 0xFF), u = int(under >> shift & 0xFF);
        return (o * a + u * (255 - a) + 127) / 255;
    };
    return qRgb(mix(16), mix(8), mix(0));
}

// A view that really has the keyboard focus, which the solid cursor shapes need. The window owns
// the view as its child, so the raw pointer is valid as long as this object and needs no delete.
struct ActiveWindow {
    ActiveWindow() {
        view = new TerminalView(&window);
        const QRect cell = view->cellRect(0, 0);
        // The origin of the first cell is the margin, counted on both sides; the rest is room for
        // 20 columns and 5 rows.
        view->resize(cell.x() * 2 + cell.width() * 20, cell.y() * 2 + cell.height() * 5);
        window.resize(view->size());
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        view->setFocus();
        settle();
    }
    QWidget window;
    TerminalView* view;
};

}  // namespace

TEST(TerminalRendering, CellColoursComeFromTheThemeAndThePalette) {
    struct Case {
        const char* name;
        QByteArray sgr;
        std::function<QRgb(const TerminalTheme&)> background;
    };
    // Cube colours start at index 16: 67 - 16 = 51 = 1 * 36 + 2 * 6 + 3, so the levels are 1, 2
    // and 3, or 5F, 87 and AF. The grey ramp starts at 232 with 8 and rises by 10, so 255 gives 8
    // + 23 * 10 = 238. Inverse swaps the two colours, so there the background comes from the
    // foreground setting.
    const Case cases[] = {
        {"default", "0", [](const TerminalTheme& t) { return QRgb(t.background); }},
        {"ANSI red", "41", [](const TerminalTheme& t) { return QRgb(t.ansi[1]); }},
        {"bright blue", "104", [](const TerminalTheme& t) { return QRgb(t.ansi[12]); }},
        {"bright white is drawn as white", "107",
         [](const TerminalTheme& t) { return QRgb(t.ansi[7]); }},
        {"256-colour index 3 is the theme's", "48;5;3",
         [](const TerminalTheme& t) { return QRgb(t.ansi[3]); }},
        {"256-colour cube", "48;5;67", [](const TerminalTheme&) { return qRgb(0x5F, 0x87, 0xAF); }},
        {"256-colour cube corner", "48;5;196", [](const TerminalTheme&) { return qRgb(255, 0, 0); }},
        {"grey ramp", "48;5;232", [](const TerminalTheme&) { return qRgb(8, 8, 8); }},
        {"grey ramp end", "48;5;255", [](const TerminalTheme&) { return qRgb(238, 238, 238); }},
        {"true colour", "48;2;1;2;3", [](const TerminalTheme&) { return qRgb(1, 2, 3); }},
        {"inverse of the defaults", "7", [](const TerminalTheme& t) { return QRgb(t.foreground); }},
        {"inverse of a foreground", "7;32", [](const TerminalTheme& t) { return QRgb(t.ansi[2]); }},
    };
    for (const char* id : {"default", "light", "dracula"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(id) + ": " + c.name);
            TerminalView view;
            view.setTheme(theme(id));
            layOut(view, 10, 3);
            // Three coloured blanks fill columns 0 to 2. The line end moves the cursor to the next
            // row, so it cannot cover a sampled cell.
            feedAndParse(view, "\x1b[" + c.sgr + "m   \x1b[0m\r\n");
            const QImage image = view.grab().toImage();
            EXPECT_EQ(hex(pixelAt(image, view.cellRect(1, 0).center())),
                      hex(c.background(theme(id)) | 0xFF000000u));
            // Column 5 was not written to: the colour must stop with the text and leave the
            // theme's background beyond it.
            EXPECT_EQ(hex(pixelAt(image, view.cellRect(5, 0).center())),
                      hex(theme(id).background | 0xFF000000u));
        }
    }
}

TEST(TerminalRendering, GlyphsInForegroundColours) {
    struct Case {
        const char* name;
        QByteArray sgr;
        std::function<QRgb(const TerminalTheme&)> foreground;
    };
    // Codes 90 to 97 pick entries 8 to 15, so 95 is entry 13, and bold leaves that choice alone.
    // White is the exception: 97 is drawn with entry 7.
    const Case cases[] = {
        {"default", "0", [](const TerminalTheme& t) { return QRgb(t.foreground); }},
        {"ANSI green", "32", [](const TerminalTheme& t) { return QRgb(t.ansi[2]); }},
        {"bold bright magenta", "1;95", [](const TerminalTheme& t) { return QRgb(t.ansi[13]); }},
        {"bright white is drawn as white", "97",
         [](const TerminalTheme& t) { return QRgb(t.ansi[7]); }},
        {"256 colours", "38;5;208", [](const TerminalTheme&) { return QRgb(xtermColor(208)); }},
        {"true colour", "38;2;10;200;30", [](const TerminalTheme&) { return qRgb(10, 200, 30); }},
        // Inverse: the glyph takes the cell's background colour.
        {"inverse", "7;44", [](const TerminalTheme& t) { return QRgb(t.ansi[4]); }},
        {"inverse of the defaults", "7", [](const TerminalTheme& t) { return QRgb(t.background); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalView view;
        // A fourth theme, not among the three used for the backgrounds, adds another palette to
        // the coverage.
        view.setTheme(theme("ocean"));
        layOut(view, 10, 3);
        // A full block fills its cell, so the middle of the cell is the glyph's colour.
        feedAndParse(view, "\x1b[" + c.sgr + "m\xe2\x96\x88\x1b[0m\r\n");
        const QImage image = view.grab().toImage();
        EXPECT_EQ(hex(pixelAt(image, view.cellRect(0, 0).center())),
                  hex(c.foreground(theme("ocean")) | 0xFF000000u));
    }
}

TEST(TerminalRendering, SelectedTextStaysReadable) {
    // Every theme colour, as text on the theme's background and in inverse video, keeps at
    // least 4.5:1 against what it is drawn on once selected.
    for (const auto& [id, t] : terminalThemes()) {
        SCOPED_TRACE(id.toStdString());
        // The background is in the list as well, so text in the background's own colour, invisible
        // at 1:1 before, has to become readable once selected.
        std::vector<QRgb> colours{t.foreground, t.background};
        for (int i = 0; i < 16; ++i) colours.push_back(t.ansiColor(i));
        for (QRgb colour : colours) {
            // Normal and inverse video: each colour is tried as text on the background and as the
            // background behind such text.
            for (CellColors cell : {CellColors{colour, t.background}, CellColors{t.background, colour}}) {
                const CellColors drawn = selectedCellColors(t, cell);
                EXPECT_GE(contrastRatio(drawn.foreground, drawn.background), kSelectionMinContrast)
                    << hex(cell.foreground).toStdString() << " on " << hex(cell.background).toStdString();
            }
        }
    }

    // What the view paints: a full block (its glyph colour) and a space (its background),
    // both green, selected.
    struct Case {
        const char* theme;
        QRgb glyph;
        QRgb background;
    };
    const TerminalTheme& dark = theme("default");
    const TerminalTheme& light = theme("light");
    const Case cases[] = {
        // Green on the grey highlight would read at 1.6:1: the cell is drawn in inverse.
        {"default", dark.background, dark.ansi[2]},
        // Dark text on the light theme's pale highlight reads well: kept on the highlight.
        {"light", light.foreground, selectionBackground(light)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theme);
        TerminalView view;
        view.setTheme(theme(c.theme));
        layOut(view, 10, 3);
        // 39 is the default foreground, so the light case checks ordinary text while the default
        // theme gets green.
        const QByteArray sgr = std::string(c.theme) == "default" ? "32" : "39";
        // The block shows the glyph colour in column 0 and the space shows the background in
        // column 1. The attributes are reset before "rest", which only gives the drag more text to
        // cover.
        feedAndParse(view, "\x1b[" + sgr + "m\xe2\x96\x88 \x1b[0mrest");
        drag(view, cellPoint(view, 0, 0), cellPoint(view, 6, 0));
        ASSERT_TRUE(view.hasSelection());
        const QImage image = screenshot(view, QStringLiteral("terminal-selection-colours-%1").arg(QLatin1String(c.theme)));
        EXPECT_EQ(hex(pixelAt(image, view.cellRect(0, 0).center())), hex(c.glyph | 0xFF000000u));
        EXPECT_EQ(hex(pixelAt(image, view.cellRect(1, 0).center())), hex(c.background | 0xFF000000u));
        // Checks the expected colours themselves, so that the table cannot be changed to a pair
        // that matches the drawing but is hard to read.
        EXPECT_GE(contrastRatio(c.glyph, c.background), kSelectionMinContrast);
    }
}

TEST(TerminalRendering, UnderlineAndStrikeAreDrawn) {
    TerminalView view;
    view.setTheme(theme("light"));
    layOut(view, 10, 3);
    // Underlined blanks take columns 0 to 2 and struck ones 4 to 6. Blanks have no glyph, so
    // whatever differs from the background in columns 1 and 5 is the line itself; column 9 is the
    // plain control.
    feedAndParse(view, "\x1b[4m   \x1b[0m \x1b[9m   \x1b[0m    \r\n");
    const QImage image = view.grab().toImage();
    // Walks down the middle pixel column of a cell and counts the pixels that are not background,
    // so the result is the line's thickness and does not depend on where the font puts it.
    auto inkedRows = [&](int col) {
        const QRect r = view.cellRect(col, 0);
        int rows = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            if (pixelAt(image, {r.center().x(), y}) != (theme("light").background | 0xFF000000u))
                ++rows;
        return rows;
    };
    EXPECT_GE(inkedRows(1), 1);  // a line under blank cells
    EXPECT_GE(inkedRows(5), 1);  // and through them
    EXPECT_EQ(inkedRows(9), 0);
}

TEST(TerminalRendering, CursorShapes) {
    struct Case {
        const char* name;
        CursorShape setting;
        QByteArray output;  // may carry DECSCUSR
        bool focused;
        // Three sample points are enough to tell the shapes apart: a block covers all three, an
        // underline only the bottom, a bar only the left edge, and a hollow block the bottom and
        // left but not the centre.
        bool centre, bottom, left;  // where the cell shows the cursor colour
    };
    const Case cases[] = {
        {"block", CursorShape::block, {}, true, true, true, true},
        {"underline", CursorShape::underline, {}, true, false, true, false},
        {"vertical bar", CursorShape::verticalBar, {}, true, false, false, true},
        {"hollow block without focus", CursorShape::block, {}, false, false, true, true},
        {"a program asks for a bar", CursorShape::block, "\x1b[6 q", true, false, false, true},
        {"a program asks for an underline", CursorShape::verticalBar, "\x1b[4 q", true, false,
         true, false},
        {"a program asks for a block", CursorShape::underline, "\x1b[2 q", true, true, true, true},
        {"a hidden cursor", CursorShape::block, "\x1b[?25l", true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so a shape or a hidden cursor requested by one program does
        // not carry over to the next.
        ActiveWindow w;
        TerminalView& view = *w.view;
        view.setTheme(theme("light"));  // an opaque cursor colour
        // The setting goes first because the latest request wins; set after the output, it would
        // replace the program's shape.
        view.setCursorShape(c.setting);
        feedAndParse(view, "ab" + c.output);
        if (!c.focused) {
            view.clearFocus();
            settle();
        }
        const QImage image = view.grab().toImage();
        // The two letters leave the cursor on the blank cell in column 2, where no glyph can hide
        // the cursor colour.
        const QRect cell = view.cellRect(2, 0);
        const QRgb cursor = theme("light").cursor | 0xFF000000u;
        EXPECT_EQ(pixelAt(image, cell.center()) == cursor, c.centre);
        EXPECT_EQ(pixelAt(image, {cell.center().x(), cell.bottom()}) == cursor, c.bottom);
        // Each comparison is against the expected flag, so a point that wrongly shows the cursor
        // fails just as one that wrongly lacks it.
        EXPECT_EQ(pixelAt(image, {cell.left(), cell.center().y()}) == cursor, c.left);
    }
}

TEST(TerminalRendering, TheSettingReplacesAProgramsShape) {
    ActiveWindow w;
    w.view->setTheme(theme("light"));
    // No text is written, so the cursor stays in cell (0, 0). The centre of that cell is bare
    // under a bar and filled under a block, which makes it the one point needed.
    feedAndParse(*w.view, "\x1b[6 q");
    w.view->setCursorShape(CursorShape::block);
    const QImage image = w.view->grab().toImage();
    EXPECT_EQ(pixelAt(image, w.view->cellRect(0, 0).center()),
              theme("light").cursor | 0xFF000000u);
}

TEST(TerminalRendering, ATranslucentCursorBlendsWithTheCell) {
    ActiveWindow w;
    const TerminalTheme& t = defaultTerminalTheme();  // cursor 0xAAAEAFAD
    w.view->setTheme(t);
    const QImage image = w.view->grab().toImage();
    const QRgb got = pixelAt(image, w.view->cellRect(0, 0).center());
    // The cell under the cursor is blank, so the colour beneath is the theme's background. Two
    // steps of tolerance per channel allow for the painter rounding its blend differently.
    const QRgb want = blend(t.cursor, t.background);
    EXPECT_NEAR(qRed(got), qRed(want), 2);
    EXPECT_NEAR(qGreen(got), qGreen(want), 2);
    EXPECT_NEAR(qBlue(got), qBlue(want), 2);
}

TEST(TerminalRendering, FontSizeAndLineHeight) {
    TerminalView view;
    layOut(view, 80, 24);
    std::vector<std::pair<int, int>> sizes;
    // Connected after the first layout, so the list holds only the grid changes that the font
    // sizes cause.
    QObject::connect(&view, &TerminalView::resized, [&](int c, int r) { sizes.emplace_back(c, r); });
    for (double points : {10.0, 13.0, 20.0}) {
        SCOPED_TRACE(points);
        view.setFontSize(points);
        QFont font(QStringLiteral("monospace"));
        font.setPointSizeF(points);
        // Points turn into pixels by the screen's resolution, so the expectation starts from the
        // resolved pixel size: 20 pixels give a row of 24 and a column of about 12.
        const int pixels = QFontInfo(font).pixelSize();
        EXPECT_EQ(view.cellRect(0, 0).height(), qRound(pixels * 1.2));
        EXPECT_NEAR(view.cellRect(0, 0).width(), pixels * 0.6, 1.0);  // a monospace advance
    }
    // The window did not grow with the font: fewer cells fit.
    ASSERT_FALSE(sizes.empty());
    // Only the last entry, from the 20-point font, is compared: the smaller sizes before it may
    // well fit more cells.
    EXPECT_LT(sizes.back().first, 80);
    EXPECT_LT(sizes.back().second, 24);
    // The last size announced has to be the grid the view really has, since a session resizes its
    // remote terminal from this signal.
    EXPECT_EQ(sizes.back(), std::make_pair(view.columns(), view.rows()));
}

TEST(TerminalRendering, WideGlyphsFillBothCells) {
    const QStringList families = QFontDatabase::families();
    // Checked first because a missing font would otherwise surface as a puzzling ink count further
    // down.
    ASSERT_TRUE(families.contains(QStringLiteral("Noto Sans Mono CJK SC")))
        << "fonts-noto-cjk is missing (scripts/install-deps.sh installs it)";
    ASSERT_TRUE(families.contains(QStringLiteral("Noto Color Emoji")))
        << "fonts-noto-color-emoji is missing";
    TerminalView view;
    view.setTheme(theme("light"));
    view.setFontSize(20);
    layOut(view, 12, 2);
    feedAndParse(view, "\xe6\xbc\xa2\xf0\x9f\x98\x80|\r\n");  // 漢😀|
    const QImage image = view.grab().toImage();
    const QRgb background = theme("light").background | 0xFF000000u;
    // Gives the pixels of one cell that differ from the background, and those that are clearly
    // coloured. Plain text has nearly equal channels, so a gap above 40 between neighbouring
    // channels, as in (230, 180, 40), marks an emoji's own colours.
    auto ink = [&](int col) {
        const QRect r = view.cellRect(col, 0);
        int inked = 0, coloured = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QRgb p = pixelAt(image, {x, y});
                if (p != background) ++inked;
                if (qAbs(qRed(p) - qGreen(p)) > 40 || qAbs(qGreen(p) - qBlue(p)) > 40) ++coloured;
            }
        return std::make_pair(inked, coloured);
    };
    EXPECT_GT(ink(0).first, 10);  // 漢 spans cells 0 and 1
    // Ink in the second cell shows that the glyph is neither cut off at the first cell nor
    // squeezed into it.
    EXPECT_GT(ink(1).first, 10);
    EXPECT_GT(ink(2).second, 10);  // 😀 in colour over cells 2 and 3
    EXPECT_GT(ink(3).second, 10);
    EXPECT_GT(ink(4).first, 0);  // "|" right after, in its own cell
    // A wide character appears once in the row's text, with no filler for its second cell, so
    // indexes into this string are not columns once one has occurred.
    EXPECT_EQ(view.rowText(0), QString::fromUtf8("漢😀|"));
    screenshot(view, QStringLiteral("terminal-wide-glyphs"));
}

// ---- real programs on the test server ----

namespace {

// A terminal view on a plain session, wired as the terminal screen wires it.
struct LiveTerminal {
    // The order matters: the view is laid out first so the session gets its 90 by 22 grid before
    // it starts, and the signals are connected before the start so that no early output or resize
    // is missed.
    LiveTerminal(ConnectAction connect, const TerminalTheme& t) {
        view.setTheme(t);
        view.setFontSize(11);
        layOut(view, 90, 22);
        session = PlainSession::create(std::move(connect), testNotices(), false);
        session->resize(view.columns(), view.rows());
        QObject::connect(session.get(), &SessionBase::output, &view, &TerminalView::feed);
        QObject::connect(&view, &TerminalView::input,
                         [this](const QByteArray& bytes, TerminalInputOrigin) {
                             session->write(bytes);
                         });
        QObject::connect(&view, &TerminalView::resized,
                         [this](int c, int r) { session->resize(c, r); });
        session->start();
    }
    // Waits for the close while both members are still alive, since the event loop keeps
    // delivering output to the view in the meantime.
    ~LiveTerminal() { waitFor(session->close()); }

    // Sends one key press per character. The key code comes from the upper-case form while the
    // text stays as it is: "q" goes out as Key_Q with the text "q". Shift is not set for capitals
    // or symbols.
    void type(const QString& text) {
        for (QChar c : text) key(view, c == u'\r' ? int(Qt::Key_Return) : c.toUpper().unicode(),
                                 Qt::NoModifier, QString(c));
    }
    // Looks at one row at a time, so text that wraps onto the next row is not found.
    bool screenContains(const QString& text) const {
        for (int row = 0; row < view.rows(); ++row)
            if (view.rowText(row).contains(text)) return true;
        return false;
    }
    std::string dump() const {
        std::string screen;
        for (int row = 0; row < view.rows(); ++row)
            screen += "|" + view.rowText(row).toStdString() + "\n";
        return screen;
    }
    // Records a failure with the screen's contents but does not end the test; callers wrap it in
    // ASSERT_TRUE for that.
    bool waitForText(const QString& text) {
        if (waitUntil([&] { return screenContains(text); }, 15000)) return true;
        ADD_FAILURE() << "waiting for \"" << text.toStdString() << "\"; the screen:\n" << dump();
        return false;
    }

    // Declared before the session and so destroyed after it: the session's output signal is
    // connected to this view.
    TerminalView view;
    std::shared_ptr<PlainSession> session;
};

void makeDemoFiles(const QString& home) {
    QDir dir(home);
    dir.mkpath(QStringLiteral("demo/src"));
    dir.mkpath(QStringLiteral("demo/docs"));
    dir.mkpath(QStringLiteral("demo/build"));
    // An assertion inside the lambda leaves only the lambda, so after a failed write the remaining
    // files are still made and the test goes on, already marked as failed.
    auto write = [&](const QString& name, const QByteArray& content) {
        QFile f(home + QStringLiteral("/demo/") + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    };
    write(QStringLiteral("README.md"), "# Demo\n");
    write(QStringLiteral("deploy.sh"), "#!/bin/sh\necho deploy\n");
    write(QStringLiteral("release.tar.gz"), "not really\n");
    write(QStringLiteral("logo.png"), "png\n");
    write(QString::fromUtf8("說明.txt"), "wide name\n");
    write(QString::fromUtf8("party-🎉.txt"), "emoji name\n");
    QByteArray notes;
    // Sixty lines are more than the 22 rows of the view, so the pager has something to page
    // through.
    for (int i = 1; i <= 60; ++i)
        notes += "Line " + QByteArray::number(i) +
                 ": the quick brown fox jumps over the lazy dog, again and again.\n";
    write(QStringLiteral("notes.txt"), notes);
    // The execute bit is what makes ls colour the script as a program.
    QFile::setPermissions(home + QStringLiteral("/demo/deploy.sh"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The target is relative, so the long listing shows exactly "readme-link -> README.md", which
    // a test waits for.
    QFile::link(QStringLiteral("README.md"), home + QStringLiteral("/demo/readme-link"));
}

// The echo of this command cannot be mistaken for the prompt, because colour codes stand between
// its "user@server" and the colon. The UTF-8 locale lets ls print the wide names, and the final
// clear leaves a screen with a single prompt on it.
const char* const kPrompt =
    "export PS1='\\[\\e[1;32m\\]user@server\\[\\e[0m\\]:\\[\\e[1;34m\\]\\w\\[\\e[0m\\]$ ' "
    "LANG=C.UTF-8; eval \"$(dircolors -b)\"; cd ~/demo; clear\r";

}  // namespace

class TerminalOnServer : public SessionTest {};

TEST_F(TerminalOnServer, ColouredLsWithASelection) {
    Sshd* sshd = startSshd();
    makeDemoFiles(sshd->home());
    for (const char* id : {"light", "default"}) {
        SCOPED_TRACE(id);
        LiveTerminal term(connectTo(*sshd), theme(id));
        ASSERT_TRUE(waitUntil([&] { return term.session->state() == LinkState::connected; }));
        term.type(QString::fromLatin1(kPrompt));
        ASSERT_TRUE(term.waitForText(QStringLiteral("user@server:~/demo$")));
        // Counts the rows that begin with the prompt: one after the setup, and one more as each
        // command finishes. That makes the count a sign that a command is done, which its output
        // alone is not.
        const auto prompts = [&] {
            int count = 0;
            for (int row = 0; row < term.view.rows(); ++row)
                if (term.view.rowText(row).startsWith(QStringLiteral("user@server:~/demo$"))) ++count;
            return count;
        };
        // The options keep the picture the same from run to run: the empty time style leaves out
        // the dates, and tail drops the "total" line.
        term.type(QStringLiteral("ls -l --color=always --time-style=+ | tail -n +2\r"));
        // Type the next command only at the prompt: typed ahead, the terminal echoes it
        // before the prompt and the prompt no longer starts its row.
        ASSERT_TRUE(waitUntil([&] { return prompts() == 2; }));
        ASSERT_TRUE(term.waitForText(QStringLiteral("readme-link -> README.md")));
        term.type(QStringLiteral("ls --color=always\r"));
        ASSERT_TRUE(waitUntil([&] { return prompts() == 3; }));
        // Whatever is still queued is parsed first, so the rows cannot move between finding the
        // file name and dragging over it.
        parsed(term.view);

        // Select two lines of the long listing, starting at the file names.
        int first = -1;
        // The symbolic link's row ends with the same name, so the scan stops at the first match.
        for (int row = 0; row < term.view.rows() && first < 0; ++row)
            if (term.view.rowText(row).endsWith(QStringLiteral("README.md"))) first = row;
        ASSERT_GE(first, 0);
        // A string index can serve as a column here because everything before the name is one cell
        // wide.
        const int nameCol = int(term.view.rowText(first).indexOf(QStringLiteral("README.md")));
        // The selection runs from the name to the end of its row and on into the next one, so the
        // first selected line is the bare file name and there are two lines in total.
        drag(term.view, cellPoint(term.view, nameCol, first),
             cellPoint(term.view, nameCol + 14, first + 1));
        EXPECT_EQ(term.view.selectedText().split(u'\n').first(), QStringLiteral("README.md"));
        EXPECT_EQ(term.view.selectedText().split(u'\n').size(), 2);
        screenshot(term.view, QStringLiteral("terminal-ls-selection-%1").arg(QLatin1String(id)));
    }
}

TEST_F(TerminalOnServer, AFullScreenProgramOnTheAlternateScreen) {
    Sshd* sshd = startSshd();
    makeDemoFiles(sshd->home());
    for (const char* id : {"light", "default"}) {
        SCOPED_TRACE(id);
        LiveTerminal term(connectTo(*sshd), theme(id));
        ASSERT_TRUE(waitUntil([&] { return term.session->state() == LinkState::connected; }));
        term.type(QString::fromLatin1(kPrompt));
        ASSERT_TRUE(term.waitForText(QStringLiteral("user@server:~/demo$")));
        term.type(QStringLiteral("printf 'before less\\n'; LESS= less -N +5 notes.txt\r"));
        ASSERT_TRUE(waitUntil([&] { return term.view.isAlternateScreen(); }));
        ASSERT_TRUE(term.waitForText(QStringLiteral("Line 5:")));
        // Taken while the alternate screen is already showing, so it includes what the shell had
        // scrolled off before.
        const int historyBefore = term.view.scrollbackSize();
        // A search that moves the page and highlights ten matches.
        term.type(QStringLiteral("/Line 4.:\r"));
        ASSERT_TRUE(waitUntil([&] { return term.view.rowText(0).contains(QStringLiteral("Line 40:")); }))
            << term.dump();
        parsed(term.view);
        screenshot(term.view, QStringLiteral("terminal-alt-screen-%1").arg(QLatin1String(id)));

        // Paging through the file adds nothing to the scroll-back; leaving restores the
        // main screen.
        key(term.view, Qt::Key_PageDown);
        key(term.view, Qt::Key_PageDown);
        term.type(QStringLiteral("q"));
        ASSERT_TRUE(waitUntil([&] { return !term.view.isAlternateScreen(); }));
        // An unchanged count after leaving shows that the alternate screen's rows were not pushed
        // into the history on the way out either.
        EXPECT_EQ(term.view.scrollbackSize(), historyBefore);
        ASSERT_TRUE(term.waitForText(QStringLiteral("before less")));
    }
}
