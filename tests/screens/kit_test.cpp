/*
 * Checks the shared widgets one by one, mostly in a bare window and without the app's state:
 * sheets, message bars, dialogs, the switch, page navigation, wheel handling, focus rings and
 * tooltips. Questions put to the user return a Task, so the usual course is to start one, act on
 * the widget, and then wait for the answer. Several of these widgets delete themselves once they
 * are done, and the tests follow them through QPointer or by searching the parent window again.
 * Tests that depend on the app's theme or its page stack build the whole app window instead.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>

#include "support/fake_clock.h"
#include "support/gui_support.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/navigator.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/wheel_guard.h"
#include "ui/kit/buttons.h"
#include "ui/kit/containers.h"
#include "ui/kit/labels.h"
#include "ui/kit/list_tile.h"
#include "ui/kit/segmented_button.h"
#include "ui/kit/switch.h"
#include "ui/kit/title_bar.h"
#include "ui/ostrel_app.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// A page that answers mayLeave with a set answer and counts the questions.
class GuardedPage : public Page {
public:
    explicit GuardedPage(bool leave) : leave_(leave) {}
    // Answers with a task that is already finished, so the caller has the result without waiting
    // for the event loop.
    Task<bool> mayLeave() override {
        ++asked;
        if (askedOutside) ++*askedOutside;  // still counted once the page is gone
        return readyTask(leave_);
    }
    int asked = 0;
    // Optional counter owned by the test. It has to outlive the page, which may be deleted right
    // after it agreed to be left.
    int* askedOutside = nullptr;
    // Open to the test, which lets a page change its mind between two attempts to close.
    bool leave_;
};

// Relies on the entries being found in the order they were added, so index 1 is the second one.
QList<ListTile*> entries(BottomSheet* sheet) {
    return sheet->findChildren<ListTile*>();
}

}  // namespace

// The result of a sheet is the word given to the chosen entry, or nothing when it is dismissed by
// the area around it or by Escape.
TEST(BottomSheet, EntryClosesWithItsWordAndDismissingGivesNothing) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    enum class Close { entry, scrim, escape };
    for (Close how : {Close::entry, Close::scrim, Close::escape}) {
        auto* sheet = new BottomSheet(&window);
        sheet->addEntry(IconKind::edit, QStringLiteral("First"), QStringLiteral("sub"),
                        QStringLiteral("first"));
        sheet->addEntry(IconKind::help, QStringLiteral("Second"), {}, QStringLiteral("second"));
        Task<std::optional<QString>> result = sheet->run();
        settle();
        ASSERT_TRUE(sheet->isVisible());
        // Sized to its content, at the bottom of the window.
        EXPECT_EQ(sheet->panel()->geometry().bottom(), window.height() - 1);
        EXPECT_LT(sheet->panel()->height(), window.height() / 2);
        switch (how) {
            case Close::entry: clickOn(entries(sheet)[1]); break;
            // The panel is at the bottom and less than half as high as the window, so the point
            // (10, 10) lies outside it, on the sheet itself.
            case Close::scrim: QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(10, 10)); break;
            case Close::escape: pressKey(Qt::Key_Escape); break;
        }
        const std::optional<QString> answer = waitFor(result);
        EXPECT_EQ(answer, how == Close::entry ? std::optional(QStringLiteral("second"))
                                              : std::nullopt);
        settle();
        // A finished sheet must remove itself from the window. A leftover one would cover the
        // window and be found by later lookups.
        EXPECT_TRUE(window.findChildren<BottomSheet*>().isEmpty());
    }
}

TEST(BottomSheet, TallContentScrollsAndKeyboardFocusStaysInside) {
    QWidget window;
    window.resize(700, 400);
    // Can take the focus and lies beneath the sheet, so Tab would reach it if the sheet did not
    // keep the focus to itself.
    auto* button = new QPushButton(QStringLiteral("under"), &window);
    window.show();
    auto* sheet = new BottomSheet(&window);
    for (int i = 0; i < 20; ++i)
        sheet->addEntry(IconKind::plus, QStringLiteral("Entry %1").arg(i), {},
                        QString::number(i));
    Task<std::optional<QString>> result = sheet->run();
    settle();
    EXPECT_LE(sheet->panel()->height(), 360);  // at most nine tenths of the window
    auto* scroll = sheet->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // A maximum above zero means that the content is higher than the space it is given, so the
    // sheet really scrolls.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    // Thirty presses for twenty entries are enough to run past the last one, where the focus would
    // most easily slip out to the button.
    for (int i = 0; i < 30; ++i) {
        // Without a focus widget the key goes to the sheet, since keyClick needs a widget to send
        // it to.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet,
                        Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), button);
    }
    // The sheet follows the window's size.
    window.resize(900, 500);
    settle();
    EXPECT_EQ(sheet->geometry(), window.rect());
    EXPECT_EQ(sheet->panel()->geometry().bottom(), 499);
    // Ends the sheet from code, as an outside caller can, and the waiting task must still get its
    // result.
    sheet->finish(std::nullopt);
    EXPECT_EQ(waitFor(result), std::nullopt);
}

// A new message replaces the one on show, and each lasts exactly the time it was given.
TEST(SnackBar, OneAtATimeAndGoneAfterItsTime) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    // Time moves only when the test advances it, so the limits can be checked to the millisecond
    // without real waiting.
    FakeClock clock;
    QPointer<SnackBar> first =
        showSnackBar(&window, QStringLiteral("first"), std::chrono::seconds(4), clock);
    QPointer<SnackBar> second =
        showSnackBar(&window, QStringLiteral("second"), std::chrono::seconds(2), clock);
    settle();
    // The replaced bar may already be deleted or merely hidden; both are accepted.
    EXPECT_TRUE(!first || !first->isVisible());
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->text(), QStringLiteral("second"));
    EXPECT_EQ(second->geometry().center().x(), window.rect().center().x());
    EXPECT_GT(second->geometry().top(), 500);
    // One millisecond short of the two seconds, so the bar must still be there. The next step
    // makes it exactly 2000 and the bar has to go.
    clock.advance(std::chrono::milliseconds(1999));
    EXPECT_TRUE(second && second->isVisible());
    clock.advance(std::chrono::milliseconds(1));
    // The bar's time is up at once, but its deletion may need a turn of the event loop, so this
    // waits.
    EXPECT_TRUE(waitUntil([&] { return !second; }));
    // The replaced bar's timer went with it.
    EXPECT_EQ(clock.pendingTimers(), 0);
}

// Only the yes button gives true. No, Escape and the loss of the window that asked all count as
// no.
TEST(ConfirmDialog, YesNoEscapeAndAGoneScreen) {
    QWidget window;
    window.show();
    enum class Answer { yes, no, escape };
    for (Answer answer : {Answer::yes, Answer::no, Answer::escape}) {
        Task<bool> asked =
            askConfirm(&window, QStringLiteral("Title"), QStringLiteral("Text"),
                       QStringLiteral("No"), QStringLiteral("Yes"), QStringLiteral("confirm"));
        QDialog* dialog = waitForDialog(QStringLiteral("confirm"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(visibleTexts(*dialog).contains(QStringLiteral("Text")));
        switch (answer) {
            case Answer::yes: clickOn(findButton(*dialog, QStringLiteral("Yes"))); break;
            case Answer::no: clickOn(findButton(*dialog, QStringLiteral("No"))); break;
            case Answer::escape: QTest::keyClick(dialog, Qt::Key_Escape); break;
        }
        EXPECT_EQ(waitFor(asked), answer == Answer::yes);
    }
    // The window that asked is deleted while the question is open. The task must still finish,
    // with false, or its caller would wait for ever.
    auto* gone = new QWidget;
    gone->show();
    Task<bool> asked = askConfirm(gone, QStringLiteral("T"), {}, QStringLiteral("No"),
                                  QStringLiteral("Yes"), QStringLiteral("confirm"));
    ASSERT_NE(waitForDialog(QStringLiteral("confirm")), nullptr);
    delete gone;
    EXPECT_FALSE(waitFor(asked));
}

TEST(ConfirmDialog, EnterAnswersYesExceptToADestructiveQuestion) {
    QWidget window;
    window.show();
    const struct {
        const char* name;
        // Both functions have the same signature, so one table can run the same steps on each. The
        // parent is a QPointer, which turns null if the window goes away first.
        Task<bool> (*ask)(QPointer<QWidget>, QString, QString, QString, QString, QString);
        bool enterMeans;
    } cases[] = {
        {"plain question", &askConfirm, true},
        {"destructive question", &askDestructive, false},
    };
    for (const auto& c : cases) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            Task<bool> asked = c.ask(&window, QStringLiteral("Title"), QStringLiteral("Text"),
                                     QStringLiteral("No"), QStringLiteral("Yes"),
                                     QStringLiteral("confirm"));
            QDialog* dialog = waitForDialog(QStringLiteral("confirm"));
            ASSERT_NE(dialog, nullptr);
            // The key is sent to whichever widget has the focus, as a real one would be, so the
            // focus must have arrived in the dialog first.
            ASSERT_TRUE(waitUntil([&] {
                return QApplication::focusWidget() &&
                       QApplication::focusWidget()->window() == dialog;
            }));
            // The number pad's Enter carries the keypad modifier on a real keyboard, and the
            // dialog has to treat it like Return.
            QTest::keyClick(QApplication::focusWidget(), key,
                            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            EXPECT_EQ(waitFor(asked), c.enterMeans) << c.name << " " << key;
        }
    }
}

// Work shown by a progress dialog goes on in the background, so neither Escape nor a close request
// may take the dialog away; only its owner ends it.
TEST(ProgressDialog, OnlyFinishClosesIt) {
    QWidget window;
    window.show();
    QPointer<ProgressDialog> progress = ProgressDialog::open(&window, QStringLiteral("Pairing…"));
    settle();
    ASSERT_TRUE(progress && progress->isVisible());
    QTest::keyClick(progress, Qt::Key_Escape);
    progress->close();
    settle();
    // Checked on its own first, because the visibility below is read through this pointer.
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->isVisible());
    progress->finish();
    // After finish the dialog deletes itself, which is seen by the QPointer turning null.
    EXPECT_TRUE(waitUntil([&] { return !progress; }));
}

TEST(Switch, InterceptedTurnOnIsLeftToTheOwner) {
    Switch control;
    // From here on a click that would turn the switch on only sends turnOnRequested and leaves the
    // switch off. The owner decides and then calls setChecked.
    control.setInterceptTurnOn(true);
    int requests = 0;
    QObject::connect(&control, &Switch::turnOnRequested, [&] { ++requests; });
    clickOn(&control);
    EXPECT_FALSE(control.isChecked());
    EXPECT_EQ(requests, 1);
    control.setChecked(true);
    clickOn(&control);  // turning off asks nothing
    EXPECT_FALSE(control.isChecked());
    // Still one: neither setChecked from code nor the click that turned the switch off sent a
    // request.
    EXPECT_EQ(requests, 1);
}

// The back button asks the top page alone. Closing the window asks the pages from the top down,
// leaving each one that agrees, and stops at the first that refuses.
TEST(Navigator, BackAsksThePageAndWindowCloseAsksEveryPage) {
    ShownApp app;
    OstrelApp& window = *app.window;
    Navigator* navigator = window.navigator();
    auto* refusing = new GuardedPage(false);
    auto* agreeing = new GuardedPage(true);
    // The agreeing page is gone once it has been left, so its count is kept out here and not read
    // from the page.
    int agreeingAsked = 0;
    agreeing->askedOutside = &agreeingAsked;
    refusing->setLayout(new QVBoxLayout);
    refusing->layout()->addWidget(new TitleBar(QStringLiteral("Refusing"), true, refusing));
    navigator->push(refusing);
    settle();
    clickOn(refusing->findChild<IconButton*>(QStringLiteral("back")));
    settle();
    EXPECT_EQ(refusing->asked, 1);
    EXPECT_EQ(navigator->top(), refusing);

    // Closing: the top page agrees and is left, the one under it refuses, the window stays.
    navigator->push(agreeing);
    // close returns false because the page underneath refuses, although the top page had agreed.
    EXPECT_FALSE(window.close());
    settle();
    EXPECT_EQ(agreeingAsked, 1);  // it agreed and was left
    // Once for the back button and once for the window. That it is asked at all shows that the
    // question went on past the top page.
    EXPECT_EQ(refusing->asked, 2);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(navigator->top(), refusing);

    // With the only remaining objection withdrawn, the same call now closes the window.
    refusing->leave_ = true;
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
}

// Turning the wheel over a control in a scrolling page must move the page and not change a value
// by accident. The value moves only once the control has the focus.
TEST(WheelGuard, ControlsInAScrollingPageTakeTheWheelOnlyWithTheFocus) {
    installWheelGuard();
    QWidget window;
    window.resize(400, 300);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    auto* combo = new QComboBox(column);
    combo->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // The controls start in the middle of their range, here index 1 of 0 to 2 and below 50 of 0 to
    // 100, so a step in either direction can change them.
    combo->setCurrentIndex(1);
    auto* spin = new QSpinBox(column);
    spin->setRange(0, 100);
    spin->setValue(50);
    auto* doubleSpin = new QDoubleSpinBox(column);
    doubleSpin->setRange(0, 100);
    doubleSpin->setValue(50);
    auto* slider = new QSlider(Qt::Horizontal, column);
    slider->setRange(0, 100);
    slider->setValue(50);
    // Five gaps of 200 make the column at least 1000 high in a window of 300, so there is
    // something to scroll.
    layout->addSpacing(200);
    for (QWidget* w : std::initializer_list<QWidget*>{combo, spin, doubleSpin, slider}) {
        layout->addWidget(w);
        layout->addSpacing(200);
    }
    auto* outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    QScrollArea* area = plainScrollArea(column, &window);
    outer->addWidget(area);
    window.show();
    settle();
    QScrollBar* scroll = area->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 0);

    const struct {
        const char* name;
        QWidget* control;
        // Reads the current value as a double, so that one loop can compare an index, whole
        // numbers and decimals.
        std::function<double()> value;
    } cases[] = {
        {"drop-down", combo, [&] { return double(combo->currentIndex()); }},
        {"spin box", spin, [&] { return double(spin->value()); }},
        {"decimal spin box", doubleSpin, [&] { return doubleSpin->value(); }},
        {"slider", slider, [&] { return double(slider->value()); }},
    };
    for (const auto& c : cases) {
        // StrongFocus takes the focus by Tab and click but not by the wheel. With Qt's WheelFocus,
        // the usual policy of drop-downs and spin boxes, the first turn would give the control the
        // focus.
        EXPECT_EQ(c.control->focusPolicy(), Qt::StrongFocus) << c.name;
        if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
        area->ensureWidgetVisible(c.control, 0, 40);
        settle();
        const double value = c.value();
        int before = scroll->value();
        // Turns towards the end of the page while there is room, and back up when the page is
        // already at its end. Otherwise the page could not move and the check below would fail for
        // no reason.
        const int notches = before < scroll->maximum() ? -1 : 1;
        // Worked out after the scrolling, as the control's place in the window has changed with
        // it.
        const QPoint centre = c.control->mapTo(&window, c.control->rect().center());
        turnWheel(window, centre, notches);
        EXPECT_NE(scroll->value(), before) << c.name;
        EXPECT_EQ(c.value(), value) << c.name;

        c.control->setFocus(Qt::TabFocusReason);
        area->ensureWidgetVisible(c.control, 0, 40);
        settle();
        // Read again, because ensureWidgetVisible may have moved the page since the first half.
        before = scroll->value();
        turnWheel(window, c.control->mapTo(&window, c.control->rect().center()), -1);
        // Now the roles are swapped: the value must change and the page must stay where it is.
        EXPECT_NE(c.value(), value) << c.name;
        EXPECT_EQ(scroll->value(), before) << c.name;
    }
}

TEST(FocusRing, EveryButtonKindKeepsItsRingClearOfTheText) {
    // Locals are destroyed in reverse order, so the window goes before its state and the state
    // before its directory.
    TempDir dir;
    auto state = loadState(dir);
    OstrelApp window(*state);  // the app's theme and style sheet
    window.resize(700, 300);
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    QPushButton* filled = filledButton(QStringLiteral("Save"), page);
    QPushButton* tonal = tonalButton(QStringLiteral("Connect"), page);
    QPushButton* text = textButton(QStringLiteral("Cancel"), page);
    auto* segments = new SegmentedButton(page);
    segments->addSegment(QStringLiteral("Local"), 0);
    segments->addSegment(QStringLiteral("Remote"), 1);
    segments->addSegment(QStringLiteral("SOCKS"), 2);
    segments->setCurrent(0);
    for (QWidget* w : std::initializer_list<QWidget*>{filled, tonal, text, segments})
        row->addWidget(w);
    window.navigator()->push(page);
    window.show();
    settle();
    const struct {
        const char* name;
        QPushButton* button;
    } cases[] = {
        {"filled", filled},
        {"tonal", tonal},
        {"text", text},
        {"segment", segments->segment(0)},
    };
    for (const auto& c : cases) {
        // The gap is measured between the focus ring and the area of the text, and must be at
        // least 4 for each kind of button.
        EXPECT_GE(focusRingGap(window, c.button, textArea(c.button)), 4) << c.name;
        tabTo(window, c.button);
        screenshots(*state, *page, QStringLiteral("focus-ring-") + QString::fromUtf8(c.name).replace(u' ', u'-'));
    }
}

// A title that does not fit must wrap, inside a word if need be, and the dialog must give it the
// height for its lines.
TEST(ConfirmDialog, ALongTitleIsShownWhole) {
    ShownApp app;
    OstrelApp& window = *app.window;
    std::unique_ptr<AppState>& state = app.state;
    const QString titles[] = {
        QStringLiteral("Delete build-server-eu-west-1.internal.example.com?"),
        // One word wider than the dialog: it has to break inside the word.
        QStringLiteral("Delete buildserver_euwest1_internal_example_production_database?"),
        QStringLiteral("Close all tabs?"),
    };
    for (const QString& title : titles) {
        Task<bool> asked = askDestructive(&window, title, QStringLiteral("Some text."),
                                          QStringLiteral("Cancel"), QStringLiteral("Delete"),
                                          QStringLiteral("confirm"));
        QDialog* dialog = waitForDialog(QStringLiteral("confirm"));
        ASSERT_NE(dialog, nullptr);
        settle();
        // The heading is found by its full text, so a title that had been shortened with dots in
        // the label's text would not be found at all.
        QLabel* heading = nullptr;
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->text() == title) heading = label;
        ASSERT_NE(heading, nullptr) << title.toStdString();
        // A smallest width above the actual one would mean that some piece which cannot be broken
        // is cut off at the side.
        EXPECT_LE(heading->minimumSizeHint().width(), heading->width()) << title.toStdString();
        // heightForWidth gives the height the wrapped text needs at the present width; a lower
        // label would cut off its last line.
        EXPECT_GE(heading->height(), heading->heightForWidth(heading->width()))
            << title.toStdString();
        EXPECT_LE(heading->geometry().right(), dialog->width()) << title.toStdString();
        // Only the second title contains an underscore, so just the one that breaks inside a word
        // is pictured.
        if (title.contains(u'_')) screenshots(*state, *dialog, QStringLiteral("confirm-long-title"));
        pressKey(Qt::Key_Escape);
        EXPECT_FALSE(waitFor(asked));
    }
}

TEST(PlainToolTip, ShowsExactlyTheTextItWasGiven) {
    // Tooltips are rich text when they look like it: names from servers must not be markup.
    const QString cases[] = {
        QStringLiteral("<img src=\"/dev/zero\"><b>x</b>"),
        QStringLiteral("a & b &amp; <c>"),
        QStringLiteral("plain name"),
        QStringLiteral("  spaced   out  "),
    };
    for (const QString& text : cases) {
        const QString tip = plainToolTip(text);
        // Qt guesses from the text whether a tooltip is markup. If an escaped text were taken as
        // plain, the user would see its escapes, such as &lt; in place of the bracket.
        ASSERT_TRUE(Qt::mightBeRichText(tip)) << tip.toStdString();  // never guessed as plain
        QTextDocument shown;
        shown.setHtml(tip);
        // Rendering the tooltip as HTML must give back the original characters, even a literal
        // "&amp;" in the name. Both sides are simplified, so runs of blanks do not count: "
        // spaced   out  " is compared as "spaced out".
        EXPECT_EQ(shown.toPlainText().simplified(), text.simplified()) << tip.toStdString();
        EXPECT_FALSE(tip.contains(QStringLiteral("<img"))) << tip.toStdString();

        // The button is given the raw text and must pass it through the same conversion by itself,
        // so its callers do not escape anything.
        IconButton button(IconKind::help, text);
        EXPECT_EQ(button.toolTip(), tip);
    }
    EXPECT_TRUE(plainToolTip({}).isEmpty());  // no text: no tooltip
}
