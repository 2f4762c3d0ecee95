/*
 * Checks a stack of pages in which the root cannot be popped and a page may refuse to be left. A
 * plain pop does not wait for an answer, while requestPop() reports whether the page went.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>

#include "support/test_support.h"
#include "ui/kit/navigator.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {
// Answers at once with whatever the test has set, and counts the questions.
class GuardedPage : public Page {
public:
    bool allow = false;
    int asked = 0;
    Task<bool> mayLeave() override {
        ++asked;
        return readyTask(allow);
    }
};
}  // namespace

TEST(Navigator, PushPopAndGuardedPages) {
    Navigator navigator;
    auto* root = new QLabel(QStringLiteral("root"));
    navigator.push(root);
    navigator.pop();  // the root stays
    EXPECT_EQ(navigator.depth(), 1);

    auto* page = new GuardedPage;
    navigator.push(page);
    EXPECT_EQ(navigator.top(), page);
    EXPECT_EQ(Navigator::of(page), &navigator);
    EXPECT_FALSE(waitFor(navigator.requestPop()));
    EXPECT_EQ(page->asked, 1);
    EXPECT_EQ(navigator.top(), page);
    page->allow = true;
    // Turns null by itself when the page is deleted, which may happen only once events have run.
    QPointer<GuardedPage> guard(page);
    EXPECT_TRUE(waitFor(navigator.requestPop()));
    EXPECT_EQ(navigator.top(), root);
    settle();
    EXPECT_TRUE(guard.isNull());  // deleted once popped

    navigator.push(new QLabel);
    navigator.push(new QLabel);
    navigator.popToRoot();
    EXPECT_EQ(navigator.depth(), 1);
}
