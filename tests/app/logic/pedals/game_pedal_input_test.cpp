/*
 * Runs the USB pedal input on a virtual controller layer and checks the readings, names and log
 * lines it gives out. Starting scans the slots, a poll every 10 ms then reads the connected
 * controllers, and a rescan every 2000 ms finds new ones. Fake timers move just when a test
 * advances them, so the number of polls is exact.
 */
#include "core/platform/virtual_game_controller.h"
#include "features/pedals/application/tavrix_game_pedal_input.h"
#include "support/fake_timers.h"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

class GamePedalInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto api = std::make_unique<platform::VirtualGameController>();
        // The input takes ownership of the layer; this plain pointer stays usable for as long as
        // the input lives.
        pads = api.get();
        input = std::make_unique<TavrixGamePedalInput>(std::move(api), timers, [this](const QString& l) { lines.push_back(l); });
        QObject::connect(input.get(), &TavrixGamePedalInput::reading,
                         [this](const TavrixGamePadReading& r) { readings.push_back(r); });
    }
    std::vector<TavrixGamePadReading> take() { return std::exchange(readings, {}); }

    // Shared with the input, so advancing it here runs the input's own polls.
    std::shared_ptr<testing::FakeTimers> timers = std::make_shared<testing::FakeTimers>();
    platform::VirtualGameController* pads = nullptr;
    std::unique_ptr<TavrixGamePedalInput> input;
    QStringList lines;
    std::vector<TavrixGamePadReading> readings;
};

TEST_F(GamePedalInputTest, OnlyChangesAreSent) {
    pads->plug(0, u"  Pedal USB  ");
    pads->move(0, 2, 1000);
    input->start();
    EXPECT_EQ(input->pads(), (std::map<int, QString>{{0, "Pedal USB"}}));
    // Starting delivers this first reading before any timer has run. The name above has lost its
    // outer spaces.
    EXPECT_EQ(take(), (std::vector<TavrixGamePadReading>{{0, {0, 0, 1000, 0, 0, 0}, 0}}));

    timers->advance(100);  // held still: ten polls, nothing
    EXPECT_TRUE(take().empty());

    pads->press(0, 0b10);  // a button alone
    timers->advance(10);
    // A button change sends the full state, with the axes repeated although they stand still.
    EXPECT_EQ(take(), (std::vector<TavrixGamePadReading>{{0, {0, 0, 1000, 0, 0, 0}, 2}}));
    timers->advance(50);
    EXPECT_TRUE(take().empty());

    for (int step = 1; step <= 3; ++step) {  // moving: one reading per poll
        pads->move(0, 2, 1000 + 10 * step);
        timers->advance(10);
    }
    EXPECT_EQ(take().size(), 3u);
}

TEST_F(GamePedalInputTest, LostControllerLeavesAtOnceAndComesBackAtARescan) {
    pads->plug(1, u"A");
    pads->move(1, 0, 500);
    input->start();
    take();
    pads->unplug(1);
    timers->advance(10);
    EXPECT_TRUE(input->pads().empty());
    // The kept values are what a returning controller is compared with: 500 again gives no
    // reading, 900 below gives one.
    EXPECT_EQ(input->lastAxes().at(1)[0], 500);  // last values survive

    pads->plug(1, u"A");  // back where it stood: listed, no reading
    timers->advance(2000);
    EXPECT_EQ(input->pads(), (std::map<int, QString>{{1, "A"}}));
    EXPECT_TRUE(take().empty());

    pads->unplug(1);
    timers->advance(10);
    // Moved while unplugged, so the rescan is the first to see 900.
    pads->move(1, 0, 900);
    pads->plug(1, u"A");
    timers->advance(2000);
    EXPECT_EQ(take(), (std::vector<TavrixGamePadReading>{{1, {900, 0, 0, 0, 0, 0}, 0}}));
}

// An empty name, a blank one and one plugged with the extra flag all give way to a numbered name,
// counted from 1: slot 3 becomes "Controle USB 4". A long name is cut to 32 characters, here 40
// digits down to 32.
TEST_F(GamePedalInputTest, NamesFallBack) {
    pads->plug(3, u"");
    pads->plug(4, u"Nome", true);
    pads->plug(5, u"   ");
    pads->plug(6, u"0123456789012345678901234567890123456789");
    input->start();
    EXPECT_EQ(input->pads(), (std::map<int, QString>{{3, "Controle USB 4"},
                                                    {4, "Controle USB 5"},
                                                    {5, "Controle USB 6"},
                                                    {6, "01234567890123456789012345678901"}}));
}

TEST_F(GamePedalInputTest, NoControllerNoReadingAndPollsOnlyConnectedOnes) {
    input->start();
    const int afterStart = pads->positionReads();
    // One read for each of the 16 slots. Polls must not repeat this search, so the count stands
    // still until the rescan adds another 16.
    EXPECT_EQ(afterStart, 16);
    timers->advance(1990);  // 199 polls of an empty map
    EXPECT_EQ(pads->positionReads(), afterStart);
    timers->advance(10);  // the rescan
    EXPECT_EQ(pads->positionReads(), afterStart + 16);
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(input->pads().empty());
}

TEST_F(GamePedalInputTest, UnavailableLayerLogsAndStaysOff) {
    pads->setUnavailable("sem joystick");
    input->start();
    EXPECT_FALSE(input->isStarted());
    EXPECT_EQ(lines, QStringList{"TAVRIX PEDAL USB: virtual indisponível: sem joystick"});
    // A failed start must leave no timer behind, or it would keep polling a layer that isn't
    // there.
    EXPECT_EQ(timers->count(), 0);
}

}  // namespace
}  // namespace tavrix
