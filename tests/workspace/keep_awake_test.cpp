// Keeping the screen awake: one inhibition of the screen saver while any terminal wants it,
// whatever order the screens open and close in and however late the desktop answers.

#include <gtest/gtest.h>

#include <vector>

#include "ui/terminal/keep_awake.h"

using namespace ostrel;

namespace {

// A screen saver that answers only when the test says so.
struct FakeScreenSaver {
    std::vector<std::function<void(std::optional<unsigned>)>> asked;
    std::vector<unsigned> released;
    int answered = 0;

    void answer(std::optional<unsigned> cookie) { asked.at(static_cast<std::size_t>(answered++))(cookie); }
    int held() const {  // granted and not given back
        return answered - static_cast<int>(released.size());
    }
};

class Link final : public ScreenSaverLink {
public:
    explicit Link(FakeScreenSaver& fake) : fake_(fake) {}
    void inhibit(std::function<void(std::optional<unsigned>)> answer) override { fake_.asked.push_back(std::move(answer)); }
    void uninhibit(unsigned cookie) override { fake_.released.push_back(cookie); }

private:
    FakeScreenSaver& fake_;
};

class KeepAwakeTest : public ::testing::Test {
protected:
    void SetUp() override { KeepAwake::setLinkForTesting(std::make_unique<Link>(fake)); }
    void TearDown() override { KeepAwake::setLinkForTesting(std::make_unique<Link>(spare)); }
    FakeScreenSaver fake, spare;
};

}  // namespace

TEST_F(KeepAwakeTest, ReopenedBeforeTheFirstAnswerHoldsOneInhibition) {
    KeepAwake::acquire();
    KeepAwake::release();
    KeepAwake::acquire();  // the first answer is still on its way
    for (unsigned cookie = 7; fake.answered < static_cast<int>(fake.asked.size()); ++cookie) fake.answer(cookie);
    EXPECT_EQ(fake.asked.size(), 1u);
    EXPECT_EQ(fake.held(), 1);
    KeepAwake::release();
    EXPECT_EQ(fake.released, std::vector<unsigned>{7});
    EXPECT_EQ(fake.held(), 0);
}

TEST_F(KeepAwakeTest, ClosedBeforeTheAnswerGivesTheCookieBackAtOnce) {
    KeepAwake::acquire();
    KeepAwake::release();
    fake.answer(5u);
    EXPECT_EQ(fake.released, std::vector<unsigned>{5});
    KeepAwake::acquire();  // a new screen asks anew
    EXPECT_EQ(fake.asked.size(), 2u);
    fake.answer(6u);
    KeepAwake::release();
    EXPECT_EQ(fake.released, (std::vector<unsigned>{5, 6}));
}

TEST_F(KeepAwakeTest, TwoScreensKeepItUntilBothAreClosed) {
    KeepAwake::acquire();
    KeepAwake::acquire();
    fake.answer(3u);
    EXPECT_EQ(KeepAwake::count(), 2);
    KeepAwake::release();
    EXPECT_TRUE(fake.released.empty());
    KeepAwake::release();
    KeepAwake::release();  // one too many does nothing
    EXPECT_EQ(fake.released, std::vector<unsigned>{3});
    EXPECT_EQ(KeepAwake::count(), 0);
    EXPECT_EQ(fake.asked.size(), 1u);
}

TEST_F(KeepAwakeTest, RefusedInhibitionIsAskedForAgainByTheNextScreen) {
    KeepAwake::acquire();
    fake.answer(std::nullopt);
    KeepAwake::release();
    EXPECT_TRUE(fake.released.empty());
    KeepAwake::acquire();
    ASSERT_EQ(fake.asked.size(), 2u);
    fake.answer(9u);
    KeepAwake::release();
    EXPECT_EQ(fake.released, std::vector<unsigned>{9});
}
