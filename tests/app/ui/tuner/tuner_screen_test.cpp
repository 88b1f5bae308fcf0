// The tuner page and the output level chip, offscreen, on a fake clock: the tuner over the
// recording engine library, the chip over scripted peak readings.
#include "core/router/app_router.h"
#include "design_system/shell/app_shell.h"
#include "design_system/tavrix_theme.h"
#include "features/tuner/presentation/tavrix_tuner_screen.h"
#include "page_kit/output_level_chip.h"
#include "support/clipped_text.h"
#include "support/recording_bridge_fixture.h"
#include "support/event_loop.h"
#include "support/fake_timers.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <stdexcept>

namespace tavrix {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Expected state colours. kGrey doubles as the mark of a row without a reading, so a row with a
// valid reading must not use it.
const QColor kGrey(0x9A, 0xA3, 0xB2);
const QColor kGreen(0x3D, 0xDC, 0x84);
const QColor kAmber(0xFF, 0xC5, 0x3D);
const QColor kRed(0xFF, 0x4D, 0x4D);
const QColor kChipGreen(0x2B, 0xD9, 0x91);

// The #rrggbb form in lower case, without alpha. Comparing the text gives readable failures, and
// the same form is looked for in the labels' style sheets.
std::string hex(const QColor& c) { return c.name().toStdString(); }

// A label that isn't found gives a text no row expects, so the comparison fails with a clear
// message rather than through a null pointer.
QString labelText(QWidget& root, const char* name) {
    auto* label = root.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

// Runs the page over the recording bridge with time moved by hand. Engine calls are checked as
// recorded strings such as "tuner_mode 1", in order, and nothing polls until a test advances the
// timers.
class TunerScreenTest : public testing::RecordingBridgeTest {
protected:
    void SetUp() override {
        RecordingBridgeTest::SetUp();
        // The page shares ownership of the bridge, so it moves out of the base fixture. From here
        // on tests use `shared`, not `bridge`.
        shared = std::move(bridge);
        timers = std::make_shared<testing::FakeTimers>();
    }
    // The page goes first, while the bridge can still take the call that turns tuner mode off. The
    // event loop then runs deletions still queued, and the bridge is disposed last, unless a test
    // has already done so.
    void TearDown() override {
        delete page.data();
        testing::spinEventLoop();
        if (shared && !shared->isDisposed()) shared->dispose();
        RecordingBridgeTest::TearDown();
    }
    TavrixTunerScreen* open() {
        // The guarded pointer turns null when a shell, a test or TearDown destroys the page, so
        // deleting through it again does nothing.
        page = new TavrixTunerScreen(shared, timers);
        page->resize(1000, 700);
        return page;
    }
    // Counts exact matches, argument included: "tuner_mode 1" and "tuner_mode 0" are counted
    // apart.
    size_t count(const std::string& call) const {
        const auto all = calls();
        return static_cast<size_t>(std::count(all.begin(), all.end(), call));
    }

    std::shared_ptr<TavrixEngineBridge> shared;
    std::shared_ptr<testing::FakeTimers> timers;
    QPointer<TavrixTunerScreen> page;
};

// Feeds one reading after another to a single open page, so each row also proves that nothing of
// the row before it is left over in text, colour or needle.
TEST_F(TunerScreenTest, ReadingsTakeTheirColourTextsAndNeedlePlace) {
    struct Row {
        bool valid;
        float cents;
        float frequency;
        int note;
        int octave;
        QColor colour;
        const char* noteText;
        const char* frequencyText;
        const char* status;
        double needleAt;  // fraction of the width; < 0: 3 px from the left end, > 1: from the right end
    };
    // The rows sit on both sides of each limit. Up to 5 cents either way is green, up to 15 amber,
    // beyond that red: -5.0 is green and -5.1 amber, -15.0 amber and -15.2 red. The colour follows
    // the unrounded value while the text rounds, so both -15.0 and -15.2 read "15 cents". The
    // needle stands at 0.5 + cents / 100 of the width: 12.3 gives 0.623. Note indexes count
    // semitones from C, so 4 is E and 9 is A.
    const Row rows[] = {
        {true, 4.9f, 82.41f, 4, 2, kGreen, "E2", "82.4 Hz", "AFINADO", 0.549},
        {true, 5.1f, 110.24f, 9, 2, kAmber, "A2", "110.2 Hz", "5 cents ALTO — abaixe", 0.551},
        {true, -5.0f, 146.83f, 2, 3, kGreen, "D3", "146.8 Hz", "AFINADO", 0.45},
        {true, -5.1f, 196.0f, 7, 3, kAmber, "G3", "196.0 Hz", "5 cents BAIXO — suba", 0.449},
        {true, 12.3f, 246.94f, 11, 3, kAmber, "B3", "246.9 Hz", "12 cents ALTO — abaixe", 0.623},
        {true, -15.0f, 329.63f, 4, 4, kAmber, "E4", "329.6 Hz", "15 cents BAIXO — suba", 0.35},
        {true, -15.2f, 329.63f, 4, 4, kRed, "E4", "329.6 Hz", "15 cents BAIXO — suba", 0.348},
        {true, 15.5f, 466.2f, 10, 4, kRed, "A#4", "466.2 Hz", "16 cents ALTO — abaixe", 0.655},
        {true, 80.0f, 440.0f, 9, 4, kRed, "A4", "440.0 Hz", "80 cents ALTO — abaixe", 2.0},
        {true, -80.0f, 440.0f, 9, 4, kRed, "A4", "440.0 Hz", "80 cents BAIXO — suba", -1.0},
        // A note index outside the scale has no name; the rest still reads.
        {true, 1.0f, 440.0f, 12, 4, kGreen, "", "440.0 Hz", "AFINADO", 0.51},
        // No pitch: the dash, the prompt, a blank that keeps the line, a dimmed needle at the centre.
        {false, 30.0f, 440.0f, 9, 4, kGrey, "—", "Toque uma corda", " ", 0.5},
        // A broken reading counts as none.
        {true, std::numeric_limits<float>::quiet_NaN(), 440.0f, 9, 4, kGrey, "—", "Toque uma corda", " ", 0.5},
    };
    open()->show();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        SCOPED_TRACE(row.cents);
        recorder.setTuner(row.frequency, row.cents, row.note, row.octave, row.valid);
        // One polling interval, so the page takes exactly one snapshot of the reading just set.
        timers->advance(60);
        const bool active = row.colour != kGrey;
        EXPECT_EQ(hex(page->stateColour()), hex(row.colour));
        EXPECT_EQ(page->noteText(), QString::fromUtf8(row.noteText));
        EXPECT_EQ(labelText(*page, "tunerNote"), QString::fromUtf8(row.noteText));
        EXPECT_EQ(labelText(*page, "tunerFrequency"), QString::fromUtf8(row.frequencyText));
        EXPECT_EQ(labelText(*page, "tunerStatus"), QString::fromUtf8(row.status));
        EXPECT_EQ(page->statusText(), QString::fromUtf8(row.status));
        for (const char* shownInColour : {"tunerNote", "tunerStatus"}) {
            auto* label = page->findChild<QLabel*>(QString::fromLatin1(shownInColour));
            ASSERT_NE(label, nullptr);
            // The colour must reach the label's own style sheet, not just the page's
            // stateColour().
            EXPECT_THAT(label->styleSheet().toStdString(), HasSubstr("color: " + hex(row.colour))) << shownInColour;
        }
        CentsMeter* meter = page->meter();
        EXPECT_EQ(meter->active(), active);
        EXPECT_DOUBLE_EQ(meter->needleOpacity(), active ? 1.0 : 0.2);
        EXPECT_EQ(hex(meter->colour()), hex(row.colour));
        const double w = meter->width();
        // The checks below need a meter that has been laid out: on a very narrow one the 3 px
        // margins and the 1% tolerance would blur together.
        ASSERT_GT(w, 100);
        // Values outside 0 to 1 are marks, not places: 2.0 asks for 3 px from the right end and
        // -1.0 for 3 px from the left.
        const double expected = row.needleAt > 1 ? w - 3 : row.needleAt < 0 ? 3.0 : row.needleAt * w;
        EXPECT_NEAR(meter->needleCentre(), expected, 0.01 * w);
        if (row.needleAt > 1 || row.needleAt < 0) {
            // At the ends the place doesn't depend on the exact cents, so it must match without
            // the 1% allowance.
            EXPECT_DOUBLE_EQ(meter->needleCentre(), expected);
        }
    }
}

TEST_F(TunerScreenTest, NeedleStaysThreePixelsInsideEitherEnd) {
    // The place is (0.5 + cents / 100) * width, then held between 3 and width - 3. On 400 px, 25
    // cents gives 300, while 50 cents gives 400 and is pulled back to 397.
    EXPECT_DOUBLE_EQ(CentsMeter::needleCentre(80, 400), 397);
    EXPECT_DOUBLE_EQ(CentsMeter::needleCentre(50, 400), 397);
    EXPECT_DOUBLE_EQ(CentsMeter::needleCentre(-50, 400), 3);
    EXPECT_DOUBLE_EQ(CentsMeter::needleCentre(0, 400), 200);
    EXPECT_DOUBLE_EQ(CentsMeter::needleCentre(25, 400), 300);
}

TEST_F(TunerScreenTest, ShowingTurnsTunerModeOnAndPollsEverySixtyMilliseconds) {
    open();
    // Building the page must not touch the engine; tuner mode starts with showing it.
    EXPECT_THAT(calls(), IsEmpty());
    page->show();
    EXPECT_THAT(calls(), ElementsAre("tuner_mode 1"));
    EXPECT_TRUE(page->tunerModeOn());
    // Nothing read yet: the page reads as no reading.
    EXPECT_FALSE(page->snapshot().has_value());
    EXPECT_EQ(page->noteText(), QStringLiteral("—"));
    EXPECT_EQ(page->frequencyText(), QStringLiteral("Toque uma corda"));
    // The first read comes after a full interval, not on showing: none at 59 ms, one at 60.
    timers->advance(59);
    EXPECT_EQ(count("tuner_snapshot"), 0u);
    timers->advance(1);
    EXPECT_EQ(count("tuner_snapshot"), 1u);
    timers->advance(600);
    // 600 ms add ten reads to the first one, and tuner mode is not sent again with them.
    EXPECT_EQ(count("tuner_snapshot"), 11u);
    EXPECT_EQ(count("tuner_mode 1"), 1u);
}

TEST_F(TunerScreenTest, BackArrowPopsThePageFromTheShellAndTunerModeGoesOff) {
    AppRouter router(QStringLiteral("/live"));
    router.addRoute(QStringLiteral("/live"), [](const std::any&) { return new QWidget; });
    router.addRoute(QStringLiteral("/studio"), [](const std::any&) { return new QWidget; });
    router.start();
    AppShell shell(router);
    shell.resize(1000, 800);
    shell.show();
    int answers = 0;
    // Pushing shows the page at once, which turns tuner mode on. The callback counts how often the
    // shell reports the page as popped.
    shell.push(open(), [&](const std::any&) { ++answers; });
    EXPECT_THAT(calls(), ElementsAre("tuner_mode 1"));
    timers->advance(120);
    EXPECT_EQ(count("tuner_snapshot"), 2u);

    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    // Checked before the event loop runs: the mode must go off with the pop itself, not later when
    // the page is deleted.
    EXPECT_EQ(count("tuner_mode 0"), 1u);
    EXPECT_FALSE(page->tunerModeOn());
    EXPECT_EQ(shell.pushedCount(), 0);
    EXPECT_EQ(answers, 1);
    timers->advance(600);  // polling stopped with it
    EXPECT_EQ(count("tuner_snapshot"), 2u);
    // The popped page is deleted through the event loop. Its destruction must not send a second
    // "tuner_mode 0".
    testing::spinEventLoop();
    EXPECT_TRUE(page.isNull());
    EXPECT_EQ(count("tuner_mode 0"), 1u);

    // Dropped by a route change rather than its own arrow.
    shell.push(open());
    // The recorder isn't reset in this test, so the counts include the first visit.
    EXPECT_EQ(count("tuner_mode 1"), 2u);
    router.go(QStringLiteral("/studio"));
    EXPECT_EQ(count("tuner_mode 0"), 2u);
    testing::spinEventLoop();
    EXPECT_TRUE(page.isNull());
    // No timer may outlive its page, or later ticks would reach a destroyed object.
    EXPECT_EQ(timers->count(), 0);
}

TEST_F(TunerScreenTest, TunerModeGoesOffHoweverThePageGoes) {
    // Deleted while shown.
    open()->show();
    timers->advance(60);
    delete page.data();
    // The whole list in order: on, the one read at 60 ms, then off from the destructor.
    EXPECT_THAT(calls(), ElementsAre("tuner_mode 1", "tuner_snapshot", "tuner_mode 0"));
    EXPECT_EQ(timers->count(), 0);

    // Outside a shell the arrow closes the window.
    recorder.reset();
    open()->show();
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    EXPECT_THAT(calls(), ElementsAre("tuner_mode 1", "tuner_mode 0"));
    // Closing hides the page but doesn't delete it, so it can be shown again below.
    EXPECT_FALSE(page->isVisible());
    // Ten intervals pass without a snapshot: polling stops when the page is hidden.
    timers->advance(600);
    EXPECT_THAT(calls(), ElementsAre("tuner_mode 1", "tuner_mode 0"));
    // Shown again, it is a tuner again; deleting it then turns the mode off once.
    page->show();
    delete page.data();
    EXPECT_THAT(calls(), ElementsAre("tuner_mode 1", "tuner_mode 0", "tuner_mode 1", "tuner_mode 0"));

    // Never shown: never on, so nothing to turn off.
    recorder.reset();
    open();
    delete page.data();
    EXPECT_THAT(calls(), IsEmpty());
}

TEST_F(TunerScreenTest, ABridgeDisposedUnderThePageIsLeftAlone) {
    open()->show();
    shared->dispose();
    // Drops the calls made so far, so the last check sees just what the page does after the
    // dispose.
    recorder.reset();
    timers->advance(600);  // its reads fail and are skipped
    EXPECT_FALSE(page->snapshot().has_value());
    delete page.data();
    // Even the destructor stays silent here: it must not send "tuner_mode 0" to a disposed bridge.
    EXPECT_THAT(calls(), IsEmpty());

    // Without a bridge the page still opens and reads as no reading.
    page = new TavrixTunerScreen(nullptr, timers);
    page->show();
    timers->advance(120);
    EXPECT_EQ(page->frequencyText(), QStringLiteral("Toque uma corda"));
}

// ---------------------------------------------------------------------------------------------

class OutputLevelChipTest : public ::testing::Test {
protected:
    // The chip's reader uses this fixture's members, so the chip must be gone before they are.
    void TearDown() override { delete chip.data(); }
    OutputLevelChip* open() {
        // A scripted reader: each read takes the next peak, and the last one stays in the queue to
        // repeat. An empty queue reads as silence.
        chip = new OutputLevelChip(
            [this]() -> double {
                // Counted before the possible throw, so failed reads count too.
                ++reads;
                if (peaks.empty()) return 0.0;
                const double p = peaks.front();
                if (peaks.size() > 1) peaks.pop_front();
                // The sign matters: plus infinity is a reading under test, and just minus infinity
                // stands for a failed read.
                if (std::isinf(p) && p < 0) throw std::runtime_error("engine gone");
                return p;
            },
            timers);
        chip->show();
        return chip;
    }
    // One polling interval of the chip, so one read.
    void tick() { timers->advance(100); }

    std::shared_ptr<testing::FakeTimers> timers = std::make_shared<testing::FakeTimers>();
    std::deque<double> peaks;  // the last one repeats; -inf throws
    int reads = 0;
    QPointer<OutputLevelChip> chip;
};

TEST_F(OutputLevelChipTest, ReadingsTakeTheirTextAndColour) {
    struct Row {
        double peak;
        const char* text;
        QColor colour;
    };
    // The level is 20 * log10(peak). Text and colour part ways at the limits: 0.5 is -6.02 dB,
    // which rounds to "-6 dB" but stays green, while -5.99 dB shows the same text in amber.
    // Likewise -59.9 dB still reads "-60 dB", but anything below -60 reads as silence. Red starts
    // above -1 dB.
    const Row rows[] = {
        {0.5, "-6 dB", kChipGreen},                          // -6.02 dB is below -6
        {std::pow(10.0, -3.4 / 20.0), "-3 dB", kAmber},      // rounded
        {std::pow(10.0, -5.99 / 20.0), "-6 dB", kAmber},     // -5.99 is at or above -6
        {std::pow(10.0, -59.9 / 20.0), "-60 dB", kChipGreen},
        {std::pow(10.0, -60.0 / 20.0) * 0.999, "SAÍDA", kChipGreen},
        {0.0, "SAÍDA", kChipGreen},
        {1e-6, "SAÍDA", kChipGreen},                          // not above 1e-6: -99 dB
        {std::numeric_limits<double>::quiet_NaN(), "SAÍDA", kChipGreen},
        {std::numeric_limits<double>::infinity(), "SAÍDA", kChipGreen},
        {std::pow(10.0, -1.01 / 20.0), "-1 dB", kAmber},     // just under the ceiling
        {std::pow(10.0, -0.99 / 20.0), "TETO", kRed},
        {1.5, "TETO", kRed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.peak);
        // A fresh chip for each row, because the hold and the slow fall carry over from one
        // reading to the next and would hide a lower level.
        delete chip.data();
        peaks = {row.peak};
        open();
        tick();
        EXPECT_EQ(chip->text(), QString::fromUtf8(row.text));
        EXPECT_EQ(hex(chip->colour()), hex(row.colour));
        EXPECT_EQ(chip->accessibleName(), QString::fromUtf8(row.text));
    }
}

TEST_F(OutputLevelChipTest, ACeilingPeakHoldsTetoForNineteenTicksThenTheLevelFalls) {
    // 0.9 is about -0.92 dB, above the -1 dB limit, and then silence repeats.
    peaks = {0.9, 0.0};
    open();
    // Before its first read the chip already shows the silence text.
    EXPECT_EQ(chip->text(), QStringLiteral("SAÍDA"));
    EXPECT_EQ(chip->toolTip(), QStringLiteral("Pico da saída. Vermelho = passou de -1 dBFS e o teto segurou: baixe o "
                                              "OUTPUT LEVEL do amp ou o nível do preset."));
    for (int t = 1; t <= 19; ++t) {
        tick();
        EXPECT_EQ(chip->text(), QStringLiteral("TETO")) << "tick " << t;
        EXPECT_EQ(hex(chip->colour()), hex(kRed));
        // The peak's own tick leaves 19, and each later tick takes one off, down to 1 on tick 19.
        EXPECT_EQ(chip->holdTicks(), 20 - t);
    }
    const double peakDb = 20.0 * std::log10(0.9);
    tick();
    // The level has been falling behind the held text since tick 2: 19 falls of 1.5 dB bring it
    // from -0.92 to -29.42 dB, so the text jumps straight to "-29 dB".
    EXPECT_EQ(chip->text(), QStringLiteral("-29 dB"));
    EXPECT_EQ(hex(chip->colour()), hex(kChipGreen));
    EXPECT_NEAR(chip->shownLevelDb(), peakDb - 19 * 1.5, 1e-9);
    tick();
    EXPECT_EQ(chip->text(), QStringLiteral("-31 dB"));
    EXPECT_NEAR(chip->shownLevelDb(), peakDb - 20 * 1.5, 1e-9);
    // Down past -60 dB it reads as silence.
    for (int t = 0; t < 20; ++t) tick();
    EXPECT_EQ(chip->text(), QStringLiteral("SAÍDA"));
    // 19 held ticks, 2 checked ones and 20 more. After 40 falls the level is about -60.92 dB, just
    // under the limit for silence.
    EXPECT_EQ(reads, 41);
}

TEST_F(OutputLevelChipTest, ARiseShowsAtOnceAndAFallComesToRestOnTheLevel) {
    const double minus20 = 0.1, minus40 = 0.01;
    // 0.1 is -20 dB and 0.01 is -40 dB. Three equal readings in the middle show the steady level,
    // then the last one repeats for the fall.
    peaks = {minus40, minus20, minus20, minus20, minus40};
    open();
    tick();
    EXPECT_EQ(chip->text(), QStringLiteral("-40 dB"));
    tick();
    EXPECT_EQ(chip->text(), QStringLiteral("-20 dB"));
    // A steady level holds still.
    tick();
    EXPECT_EQ(chip->text(), QStringLiteral("-20 dB"));
    tick();
    EXPECT_NEAR(chip->shownLevelDb(), -20.0, 1e-9);
    // Then it falls 1.5 dB per tick, stopping at the new level.
    for (int t = 1; t <= 13; ++t) {
        tick();
        EXPECT_NEAR(chip->shownLevelDb(), -20.0 - 1.5 * t, 1e-9);
    }
    // After 13 falls the level is -39.5 dB. Another full step would give -41, so this one must be
    // cut short at -40.
    tick();
    EXPECT_NEAR(chip->shownLevelDb(), -40.0, 1e-9);
    tick();
    EXPECT_NEAR(chip->shownLevelDb(), -40.0, 1e-9);
}

TEST_F(OutputLevelChipTest, PollsFromItsFirstShowingAndSkipsAFailedRead) {
    chip = new OutputLevelChip([this] { ++reads; return 0.5; }, timers);
    timers->advance(1000);
    // A chip that was never shown does no reads, however much time passes.
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(chip->text(), QStringLiteral("SAÍDA"));
    chip->show();
    chip->hide();
    chip->show();
    timers->advance(1000);
    EXPECT_EQ(reads, 10);  // one timer, however often it is shown
    delete chip.data();
    EXPECT_EQ(timers->count(), 0);

    reads = 0;
    // A ceiling peak, then a failed read, then silence.
    peaks = {0.9, -std::numeric_limits<double>::infinity(), 0.0};
    open();
    tick();
    EXPECT_EQ(chip->holdTicks(), 19);
    const double shown = chip->shownLevelDb();
    tick();  // the reader throws: nothing moves
    // A failed read is not silence: read as 0.0 it would have taken one off the hold and lowered
    // the level by 1.5 dB.
    EXPECT_EQ(chip->holdTicks(), 19);
    EXPECT_EQ(chip->shownLevelDb(), shown);
    EXPECT_EQ(chip->text(), QStringLiteral("TETO"));
    tick();
    EXPECT_EQ(chip->holdTicks(), 18);
    EXPECT_EQ(reads, 3);
}

TEST_F(TunerScreenTest, ChipReadsTheEnginesOutputPeakHoldOncePerTick) {
    QPointer<OutputLevelChip> chip =
        new OutputLevelChip([bridge = shared] { return bridge->takeOutputPeakHold(); }, timers);
    chip->show();
    timers->advance(300);
    EXPECT_THAT(calls(), ElementsAre("output_peak", "output_peak", "output_peak"));
    // The exact level is -2.4988 dB, which is why it rounds to -2 and not to -3.
    EXPECT_EQ(chip->text(), QStringLiteral("-2 dB"));  // 0.75: -2.5 dB
    EXPECT_EQ(hex(chip->colour()), hex(kAmber));
    shared->dispose();
    timers->advance(300);  // the disposed bridge throws; the chip keeps what it showed
    EXPECT_EQ(chip->text(), QStringLiteral("-2 dB"));
    delete chip.data();
}

// ---------------------------------------------------------------------------------------------

TEST_F(TunerScreenTest, Screenshots) {
    // The theme is set on the application, not on the page, so the chips' strip below takes it
    // too.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) TavrixTheme::dark().apply(*app);
    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    open();
    page->resize(1440, 820);
    page->show();
    testing::spinEventLoop(5);
    // No time has passed on the fake clock, so this is the page before its first read.
    ASSERT_TRUE(page->grab().save(folder + QStringLiteral("/tuner_no_reading.png")));
    struct Shot {
        float frequency, cents;
        int note, octave;
        const char* file;
    };
    // One picture for each colour: 1.8 cents is green, -9.4 amber and 27.6 red.
    for (const Shot& shot : {Shot{110.3f, 1.8f, 9, 2, "tuner_in_tune.png"}, Shot{148.9f, -9.4f, 2, 3, "tuner_flat.png"},
                             Shot{339.1f, 27.6f, 4, 4, "tuner_sharp.png"}}) {
        recorder.setTuner(shot.frequency, shot.cents, shot.note, shot.octave, true);
        timers->advance(60);
        page->meter()->settle();
        testing::spinEventLoop(3);
        ASSERT_TRUE(page->grab().save(folder + QLatin1Char('/') + QLatin1String(shot.file)));
        EXPECT_THAT(testing::clippedTexts(*page), ::testing::IsEmpty()) << shot.file;
    }
    EXPECT_EQ(labelText(*page, "tunerTitle"), QStringLiteral("AFINADOR"));
    EXPECT_EQ(labelText(*page, "tunerMutedText"), QStringLiteral("SAÍDA MUDA"));
    EXPECT_EQ(labelText(*page, "tunerHelp"),
              QStringLiteral("Toque a corda solta perto do microfone/entrada. A saída do TAVRIX fica muda enquanto "
                             "esta tela estiver aberta — ao voltar, o som retorna do jeito que você deixou."));
    // Nothing cut off: every text gets the height its wrapped lines need.
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (label->text().isEmpty() || !label->isVisible()) continue;
        // The height of a wrapped label depends on the width it was given, so its plain size hint
        // would not tell whether the last lines fit.
        const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        EXPECT_GE(label->height(), needed) << label->text().toStdString();
    }

    // The chip in its three looks, side by side.
    QWidget strip;
    strip.setObjectName(QStringLiteral("tavrixPage"));
    // A plain QWidget doesn't paint a style sheet background unless this attribute is set.
    strip.setAttribute(Qt::WA_StyledBackground);
    strip.resize(360, 56);
    int x = 16;
    // Silence, then a level of about -10 dB, then the ceiling text.
    for (double peak : {0.0, 0.3, 0.9}) {
        // The peak is captured by value because the reads happen after the loop variable is gone.
        // The strip owns the chips and deletes them with itself.
        auto* c = new OutputLevelChip([peak] { return peak; }, timers, &strip);
        c->move(x, 12);
        c->resize(c->sizeHint());
        x += c->sizeHint().width() + 16;
    }
    strip.show();
    // Showing the strip started the chips' polling; one tick gives each its reading before the
    // picture is taken.
    timers->advance(100);
    testing::spinEventLoop(3);
    ASSERT_TRUE(strip.grab().save(folder + QStringLiteral("/output_level_chip.png")));
}

}  // namespace
}  // namespace tavrix
