// The rig setup editor's 45 rows: label, unit, engine node and parameter, the record field each
// writes, the value stored and sent at the slider's ends and middle, and which drive voicings
// show it. The table below is the editor's contract, written out here on its own.
#include "live_setup_fixture.h"

#include "design_system/tavrix_controls.h"
#include "support/wheel_probe.h"

#include <QAccessible>
#include <QLabel>
#include <QScrollArea>
#include <QSlider>

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace tavrix {
namespace {

using testing::LiveSetupTest;
using testing::spinEventLoop;
using F = TavrixPresetFields;
using N = TavrixNodeId;
using D = TavrixDriveModelId;

// How a row spreads its range over the slider, told by the value expected at position 500: the
// arithmetic mean, the geometric mean, or the compressor's ratio curve.
enum class Middle { arithmetic, geometric, ratio };

// One expected row. min and max are in the unit shown to the user, while the record and the engine
// get that value times scale: HIGH CUT at 12 kHz is stored and sent as 12000.
struct RowCase {
    N node;
    const char* card;
    const char* label;
    const char* unit;
    double min;
    double max;
    Middle middle;
    // A pointer to member lets one loop check any field through values.*field.
    double F::*field;
    // The engine's number for the parameter within its node. It need not follow the order of the
    // rows: the overdrive's BASS is 7 but comes before PRESENCE, which is 3.
    int param;
    double scale = 1;                 // stored = slider value × scale (kHz rows: 1000)
    // The first voicing listed is also the one the value test opens the row under, so it must be
    // one that shows the row.
    std::vector<D> voicings = {};     // empty: every voicing
    // Changes only the visible text. The row's object name keeps the ordinary label, so MORE is
    // still looked up as MORE when it reads BOOST.
    const char* santoLabel = nullptr;  // the label under the voicing santo, when another
};

// Holds 43 rows. The amp GAIN knob, whose range depends on the model, and the CLIP switch do not
// fit this shape and have tests of their own.
const std::vector<RowCase>& rowCases() {
    const Middle A = Middle::arithmetic, G = Middle::geometric;
    static const std::vector<RowCase> cases = {
        {N::inputGain, "INPUT", "GAIN", "dB", -24, 24, A, &F::inputGainDb, 0},
        {N::noiseGate, "NOISE GATE", "THRESHOLD", "dB", -60, 0, A, &F::noiseGateThresholdDb, 0},
        {N::noiseGate, "NOISE GATE", "ATTACK", "ms", 10, 250, G, &F::noiseGateAttackMs, 1},
        {N::noiseGate, "NOISE GATE", "RELEASE", "ms", 30, 1500, G, &F::noiseGateReleaseMs, 2},
        {N::compressor, "COMPRESSOR", "THRESHOLD", "dB", -60, -10, A, &F::compressorThresholdDb, 0},
        {N::compressor, "COMPRESSOR", "RATIO", ":1", 1, 20, Middle::ratio, &F::compressorRatio, 1},
        {N::compressor, "COMPRESSOR", "ATTACK", "ms", 0.1, 100, G, &F::compressorAttackMs, 2},
        {N::compressor, "COMPRESSOR", "RELEASE", "ms", 5, 1000, G, &F::compressorReleaseMs, 3},
        {N::compressor, "COMPRESSOR", "MAKEUP GAIN", "dB", -12, 24, A, &F::compressorMakeupGainDb, 4},
        {N::overdrive, "OVERDRIVE", "DRIVE", "", 1, 15, A, &F::overdriveDrive, 0},
        {N::overdrive, "OVERDRIVE", "OUTPUT LEVEL", "", 0, 1, A, &F::overdriveOutputLevel, 1},
        {N::overdrive, "OVERDRIVE", "TONE", "", 0, 1, A, &F::overdriveTone, 2},
        {N::overdrive, "OVERDRIVE", "BASS", "dB", -12, 12, A, &F::overdriveBassDb, 7},
        {N::overdrive, "OVERDRIVE", "MID", "dB", -12, 12, A, &F::overdriveMidDb, 8},
        {N::overdrive, "OVERDRIVE", "TREBLE", "dB", -12, 12, A, &F::overdriveTrebleDb, 9},
        {N::overdrive, "OVERDRIVE", "PRESENCE", "", 0, 1, A, &F::overdrivePresence, 3},
        {N::overdrive, "OVERDRIVE", "TIGHT", "", 0, 1, A, &F::overdriveTight, 5, 1, {D::tsPro, D::modernLead}},
        {N::overdrive, "OVERDRIVE", "MORE", "", 0, 1, A, &F::overdriveMore, 6, 1, {D::vexlo, D::modernLead, D::santo},
         "BOOST"},
        {N::amplifier, "AMPLIFIER", "OUTPUT LEVEL", "", 0, 1, A, &F::ampOutputLevel, 1},
        {N::amplifier, "AMPLIFIER", "BASS", "dB", -12, 12, A, &F::ampBassDb, 2},
        {N::amplifier, "AMPLIFIER", "MID", "dB", -12, 12, A, &F::ampMidDb, 3},
        {N::amplifier, "AMPLIFIER", "TREBLE", "dB", -12, 12, A, &F::ampTrebleDb, 4},
        {N::eq, "EQ", "LOW", "dB", -12, 12, A, &F::eqLowDb, 0},
        {N::eq, "EQ", "MID", "dB", -12, 12, A, &F::eqMidDb, 1},
        {N::eq, "EQ", "HIGH", "dB", -12, 12, A, &F::eqHighDb, 2},
        {N::delay, "DELAY", "TIME", "ms", 1, 2000, A, &F::delayTimeMs, 0},
        {N::delay, "DELAY", "FEEDBACK", "%", 0, 98, A, &F::delayFeedbackPercent, 1},
        {N::delay, "DELAY", "MIX", "%", 0, 100, A, &F::delayMixPercent, 2},
        {N::delay, "DELAY", "LEVEL", "dB", -24, 12, A, &F::delayLevelDb, 3},
        {N::delay, "DELAY", "LOW CUT", "Hz", 30, 2000, G, &F::delayFeedbackLowCutHz, 5},
        {N::delay, "DELAY", "HIGH CUT", "kHz", 0.5, 12, G, &F::delayFeedbackHighCutHz, 4, 1000},
        {N::chorus, "CHORUS", "RATE", "Hz", 0.05, 8, A, &F::chorusRateHz, 0},
        {N::chorus, "CHORUS", "DEPTH", "%", 0, 100, A, &F::chorusDepthPercent, 1},
        {N::chorus, "CHORUS", "MIX", "%", 0, 100, A, &F::chorusMixPercent, 2},
        {N::chorus, "CHORUS", "LEVEL", "dB", -24, 12, A, &F::chorusLevelDb, 3},
        {N::chorus, "CHORUS", "STEREO WIDTH", "%", 0, 100, A, &F::chorusStereoWidthPercent, 4},
        {N::reverb, "REVERB", "DECAY", "ms", 200, 8000, A, &F::reverbDecayMs, 0},
        {N::reverb, "REVERB", "PRE-DELAY", "ms", 0, 100, A, &F::reverbPreDelayMs, 1},
        {N::reverb, "REVERB", "MIX", "%", 0, 100, A, &F::reverbMixPercent, 2},
        {N::reverb, "REVERB", "LEVEL", "dB", -24, 12, A, &F::reverbLevelDb, 3},
        {N::reverb, "REVERB", "DAMPING", "%", 0, 100, A, &F::reverbDampingPercent, 4},
        {N::reverb, "REVERB", "LOW CUT", "Hz", 20, 1000, G, &F::reverbLowCutHz, 6},
        {N::reverb, "REVERB", "HIGH CUT", "kHz", 1, 20, G, &F::reverbHighCutHz, 5, 1000},
    };
    return cases;
}

// The value expected at position 500. Geometric: 10 to 250 ms gives sqrt(2500) = 50 ms, so both
// ends must be above zero. Arithmetic: -60 to 0 dB gives -30. Ratio: 1 - 1/ratio runs evenly from
// 0 to 0.95 for a maximum of 20, so halfway is 0.475 and the ratio 1 / 0.525, about 1.90; this
// form takes the minimum to be 1.
double middleOf(const RowCase& c) {
    switch (c.middle) {
        case Middle::geometric: return std::sqrt(c.min * c.max);
        case Middle::ratio: return 1.0 / (1.0 - 0.5 * (1.0 - 1.0 / c.max));
        case Middle::arithmetic: break;
    }
    return (c.min + c.max) / 2;
}

// One decimal from 10 upwards in size and two below, with the unit joined on without a space: -24
// dB reads -24.0dB and 8 Hz reads 8.00Hz. The choice is made before rounding, so 9.999 would read
// 10.00.
QString textOf(double v, const char* unit) {
    return QString::number(v, 'f', std::fabs(v) >= 10 ? 1 : 2) + QString::fromUtf8(unit);
}

// "enqueue 7 4 12000" -> (7, 4, 12000).
struct Message {
    int node = -1;
    int param = -1;
    double value = 0;
};
// Keeps only the parameter messages, in the order sent; calls of other kinds do not match the
// pattern and are skipped.
std::vector<Message> messages(const std::vector<std::string>& calls) {
    std::vector<Message> out;
    for (const auto& c : calls) {
        Message m;
        char rest[64] = {};
        // Three converted fields are enough, so a message counts with or without text after its
        // value. The width 63 leaves room in the buffer for the terminating zero.
        if (std::sscanf(c.c_str(), "enqueue %d %d %lf%63s", &m.node, &m.param, &m.value, rest) >= 3) out.push_back(m);
    }
    return out;
}

// An empty list stands for every voicing, so such a row is expected whatever the drive model is.
bool shownFor(const RowCase& c, D voicing) {
    return c.voicings.empty() || std::find(c.voicings.begin(), c.voicings.end(), voicing) != c.voicings.end();
}

class LiveSetupRowsTest : public LiveSetupTest {};

// Each row gets a fresh record and a fresh editor, is moved to both ends and the middle, and is
// then set once more through the accessibility interface. Every move must agree in five places:
// the record, the single engine message, the text, the spoken description and the accessible
// value.
TEST_F(LiveSetupRowsTest, EveryRowStoresAndSendsItsValueAtTheEndsAndTheMiddle) {
    ASSERT_EQ(rowCases().size() + 2, 45u);  // with the amp GAIN knob and the CLIP switch below
    for (const RowCase& c : rowCases()) {
        SCOPED_TRACE(std::string(c.card) + " " + c.label);
        values = TavrixPresetValues(QStringLiteral("clean"));
        // A row limited to some voicings would be hidden under others, so the record is set to one
        // that shows it before the editor opens.
        values.driveModel = c.voicings.empty() ? D::legacy : c.voicings.front();
        LiveSetupScreen& setup = open();
        setup.toggleOpen(c.node);
        LiveSetupSliderRow* row = setup.findChild<LiveSetupSliderRow*>(QStringLiteral("setupRow:") + c.card +
                                                                       QStringLiteral(":") + c.label);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->labelText(), QString::fromUtf8(c.label));
        // Every slider is a whole-number scale from 0 to 1000, whatever the unit; turning a
        // position into a value is the row's work.
        EXPECT_EQ(row->slider()->minimum(), 0);
        EXPECT_EQ(row->slider()->maximum(), 1000);
        const struct {
            int position;
            double value;
        } points[] = {{0, c.min}, {500, middleOf(c)}, {1000, c.max}};
        for (const auto& point : points) {
            SCOPED_TRACE(point.position);
            // Moves away first, because a slider already at the target would report no change and
            // nothing would be sent. The middle is approached from 250 and the ends from 500, and
            // clearSent() then drops the message of this first move.
            move(row, point.position == 500 ? 250 : 500);
            clearSent();
            move(row, point.position);
            // For the delay's HIGH CUT at 500 the slider value is sqrt(0.5 × 12), about 2.449 kHz,
            // and the stored one about 2449.49 Hz.
            const double stored = point.value * c.scale;
            if (point.position == 500) {
                // The absolute part of the tolerance matters where the middle is 0, as for a range
                // of -12 to 12 dB; a relative one alone would shrink to nothing there.
                EXPECT_NEAR(values.*c.field, stored, std::fabs(stored) * 1e-9 + 1e-9);
            } else {
                EXPECT_EQ(values.*c.field, stored);  // the ends are exact
            }
            const auto sentMessages = messages(sent());
            ASSERT_EQ(sentMessages.size(), 1u);  // the node is on: one message, no throttling
            EXPECT_EQ(sentMessages[0].node, static_cast<int>(c.node));
            EXPECT_EQ(sentMessages[0].param, c.param);
            EXPECT_NEAR(sentMessages[0].value, stored, std::fabs(stored) * 2e-5 + 1e-6);  // six digits recorded
            EXPECT_EQ(row->valueText(), textOf(point.value, c.unit));
            // A screen reader hears that value with its unit, not the slider's position.
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(row->slider());
            ASSERT_NE(read, nullptr);
            ASSERT_NE(read->valueInterface(), nullptr);
            EXPECT_EQ(read->text(QAccessible::Description), textOf(point.value, c.unit));
            EXPECT_NEAR(read->valueInterface()->currentValue().toDouble(), point.value, std::fabs(point.value) * 1e-9 + 1e-9);
        }
        // Set through its value, the row stores and sends it as a drag does.
        QAccessibleValueInterface* value = QAccessible::queryAccessibleInterface(row->slider())->valueInterface();
        // The accessible range is in the shown unit, not the stored one: for the delay's HIGH CUT
        // it starts at 0.5, while setting that value stores 500.
        EXPECT_NEAR(value->minimumValue().toDouble(), c.min, 1e-9);
        EXPECT_NEAR(value->maximumValue().toDouble(), c.max, 1e-9);
        clearSent();
        // The loop above ended at position 1000, so the minimum is a real change and must send
        // exactly one message.
        value->setCurrentValue(c.min);
        EXPECT_EQ(values.*c.field, c.min * c.scale);
        EXPECT_EQ(messages(sent()).size(), 1u);
        // The editor goes before the next turn replaces the record it was opened on.
        page.reset();
    }
}

TEST_F(LiveSetupRowsTest, VoicingsDecideWhichDriveRowsShow) {
    LiveSetupScreen& setup = open();
    // 44 sliders and the CLIP switch: every row of the table and no other.
    EXPECT_EQ(setup.findChildren<LiveSetupSliderRow*>().size(), rowCases().size() + 1);
    EXPECT_EQ(setup.findChildren<LiveSetupClipRow*>().size(), 1u);
    // Opens the card once. Each voicing below then toggles it twice, closing and reopening it, so
    // it is open again whenever the rows are checked.
    setup.toggleOpen(N::overdrive);
    for (int v = 0; v < 7; ++v) {
        const auto voicing = static_cast<D>(v);
        SCOPED_TRACE(v);
        // Written straight into the record, which the editor does not notice by itself; the
        // toggles that follow make it read the new voicing.
        values.driveModel = voicing;
        setup.toggleOpen(N::overdrive);  // repaints
        setup.toggleOpen(N::overdrive);
        for (const RowCase& c : rowCases()) {
            auto* row = setup.findChild<LiveSetupSliderRow*>(QStringLiteral("setupRow:") + c.card + QStringLiteral(":") +
                                                             c.label);
            ASSERT_NE(row, nullptr);
            // isHidden() is the row's own flag, so rows in the other cards count as shown even
            // though those cards were never opened here.
            EXPECT_EQ(!row->isHidden(), shownFor(c, voicing)) << c.label;
            // Only the text differs under santo; the row was found by its ordinary label.
            if (!row->isHidden() && voicing == D::santo && c.santoLabel) {
                EXPECT_EQ(row->labelText(), QString::fromUtf8(c.santoLabel));
            } else if (!row->isHidden()) {
                EXPECT_EQ(row->labelText(), QString::fromUtf8(c.label));
            }
        }
        // TIGHT is not listed for santo, so under that voicing the CLIP switch appears in its
        // stead, working on the same record field and the same drive parameter, 5.
        EXPECT_EQ(!setup.clipRow()->isHidden(), voicing == D::santo);
    }
}

TEST_F(LiveSetupRowsTest, ClipStoresOneOrZeroAndSendsDriveParameterFive) {
    values.driveModel = D::santo;
    // The TIGHT slider can leave any value from 0 to 1 in this field, so the switch must cope with
    // one in between. 0.6 shows as on, the first click stores 0 and the second stores 1, not the
    // earlier 0.6.
    values.overdriveTight = 0.6;
    LiveSetupScreen& setup = open();
    setup.toggleOpen(N::overdrive);
    LiveSetupClipRow* clip = setup.clipRow();
    EXPECT_TRUE(clip->switchButton()->isChecked());  // 0.5 or more shows on
    EXPECT_EQ(clip->stateText(), QStringLiteral("ON"));
    clip->switchButton()->click();
    EXPECT_EQ(values.overdriveTight, 0.0);
    EXPECT_EQ(clip->stateText(), QStringLiteral("OFF"));
    clip->switchButton()->click();
    EXPECT_EQ(values.overdriveTight, 1.0);
    EXPECT_THAT(sent(), ::testing::ElementsAre("enqueue 3 5 0", "enqueue 3 5 1"));
}

// The knob reads 0 to 10 across the dB range of the model in namModel, while the record and the
// engine hold dB. Changing the model therefore moves the reading and leaves the stored gain alone.
TEST_F(LiveSetupRowsTest, AmpGainIsAKnobOverTheBuiltInModelsRange) {
    values.namModel = TavrixNamModelId::plexi;
    LiveSetupScreen& setup = open();
    setup.toggleOpen(N::amplifier);
    auto* gain = setup.findChild<LiveSetupSliderRow*>(QStringLiteral("setupRow:AMPLIFIER:GAIN"));
    ASSERT_NE(gain, nullptr);
    // Position 500 is knob 5, and -42 + 0.5 × 42 = -21 dB.
    move(gain, 500);  // knob 5 over -42..0 dB
    EXPECT_EQ(values.ampPreampGainDb, -21);
    EXPECT_THAT(sent(), ::testing::ElementsAre("enqueue 4 6 -21"));
    EXPECT_EQ(gain->valueText(), QStringLiteral("5.00"));
    move(gain, 0);
    EXPECT_EQ(values.ampPreampGainDb, -42);
    move(gain, 1000);
    EXPECT_EQ(values.ampPreampGainDb, 0);
    // Goes back to -21 dB, the value followed through the model changes below.
    move(gain, 500);

    // Another built-in model moves the knob over its own range; the stored dB stays.
    clearSent();
    setup.selectNamModel(TavrixNamModelId::lstm);
    EXPECT_EQ(gain->valueText(), QStringLiteral("3.21"));
    EXPECT_EQ(values.ampPreampGainDb, -21);
    for (const auto& m : messages(sent())) {
        // Choosing a model may send this parameter along with others; if it does, it must carry
        // the stored -21 and not a value rescaled to the new range.
        if (m.node == 4 && m.param == 6) {
            EXPECT_EQ(m.value, -21);  // only the whole preset's own
        }
    }
    // The knob follows namModel also while a library model plays.
    values.namUserId = QStringLiteral("lib:") + QString(64, QLatin1Char('a'));
    values.namModel = TavrixNamModelId::deluxe57Drive;
    // Two toggles repaint the row and leave the card open.
    setup.toggleOpen(N::amplifier);
    setup.toggleOpen(N::amplifier);
    EXPECT_EQ(gain->valueText(), QStringLiteral("2.78"));  // (-21 + 36) / 54 × 10
    values.namModel = TavrixNamModelId::deluxe57Clean;     // -21 is below its range: the knob rests at 0
    // A single toggle closes the card, yet the row's text is refreshed all the same.
    setup.toggleOpen(N::amplifier);
    EXPECT_EQ(gain->valueText(), QStringLiteral("0.00"));
    // Resting the knob at its lowest reading must not write the limit back to the record.
    EXPECT_EQ(values.ampPreampGainDb, -21);
}

// Mixes values beyond a range with values inside it. A delay level of -30 rests at -24 and a
// chorus rate of 20 rests at 8, while 8000 Hz simply reads as 8.00kHz. Only the display is
// limited, so merely opening a preset must not alter it.
TEST_F(LiveSetupRowsTest, AValueOutsideTheRangeShowsClampedAndStaysUntilMoved) {
    values.delayLevelDb = -30;
    values.chorusRateHz = 20;
    values.eqHighDb = -12;
    values.delayFeedbackHighCutHz = 8000;
    values.compressorRatio = 1;
    LiveSetupScreen& setup = open();
    // Each card is opened so that its rows are painted from the record before their texts are
    // read.
    for (N node : {N::delay, N::chorus, N::eq, N::compressor}) setup.toggleOpen(node);
    EXPECT_EQ(setup.sliderRow(N::delay, QStringLiteral("LEVEL"))->valueText(), QStringLiteral("-24.0dB"));
    EXPECT_EQ(setup.sliderRow(N::delay, QStringLiteral("LEVEL"))->slider()->value(), 0);
    EXPECT_EQ(setup.sliderRow(N::chorus, QStringLiteral("RATE"))->valueText(), QStringLiteral("8.00Hz"));
    EXPECT_EQ(setup.sliderRow(N::eq, QStringLiteral("HIGH"))->valueText(), QStringLiteral("-12.0dB"));
    EXPECT_EQ(setup.sliderRow(N::delay, QStringLiteral("HIGH CUT"))->valueText(), QStringLiteral("8.00kHz"));
    EXPECT_EQ(setup.sliderRow(N::compressor, QStringLiteral("RATIO"))->slider()->value(), 0);
    EXPECT_EQ(values.delayLevelDb, -30);
    EXPECT_EQ(values.chorusRateHz, 20);
    // Neither the limited values nor the true ones go to the engine until a slider is moved.
    EXPECT_TRUE(sent().empty());
}

// The wheel scrolls the editor over its sliders unless one has the focus.
class LiveSetupWheelTest : public LiveSetupTest {
protected:
    // The page is really shown and given time to settle, since the scroll range depends on its
    // layout. Calls made up to then are cleared, so the tests start with nothing sent.
    LiveSetupScreen& openShort() {
        LiveSetupScreen& setup = open();
        setup.toggleOpen(N::amplifier);
        setup.resize(1200, 360);  // short, so the page has room to scroll
        setup.show();
        settle();
        clearSent();
        return setup;
    }
    // The row's slider and text, the record's amp fields and what reached the engine.
    std::function<std::string()> state(LiveSetupSliderRow* row) {
        // Returns a function, so the same row can be read before and after a wheel event and the
        // two strings compared; a moved slider, a changed field or a new engine call makes them
        // differ. It keeps the row's pointer and must not be called once the editor is gone.
        return [this, row] {
            std::ostringstream out;
            out << row->slider()->value() << " " << row->valueText().toStdString() << " " << values.ampMidDb << " "
                << values.ampPreampGainDb;
            for (const auto& call : sent()) out << " | " << call;
            return out.str();
        };
    }
};

// Tries both kinds of amp row, an ordinary dB slider and the GAIN knob, each with its own state
// function to show that the wheel left it untouched.
TEST_F(LiveSetupWheelTest, AnUnfocusedSliderLeavesTheWheelToThePage) {
    LiveSetupScreen& setup = openShort();
    LiveSetupSliderRow* mid = setup.sliderRow(N::amplifier, QStringLiteral("MID"));
    LiveSetupSliderRow* gain = setup.sliderRow(N::amplifier, QStringLiteral("GAIN"));
    ASSERT_NE(mid, nullptr);
    ASSERT_NE(gain, nullptr);
    testing::expectUnfocusedControlsScrollThePage(setup.findChild<QScrollArea*>(QStringLiteral("setupScroll")),
                                                  {{"amp MID", mid->slider(), state(mid)},
                                                   {"amp GAIN knob", gain->slider(), state(gain)}});
}

TEST_F(LiveSetupWheelTest, AFocusedSliderTakesTheWheel) {
    LiveSetupScreen& setup = openShort();
    LiveSetupSliderRow* mid = setup.sliderRow(N::amplifier, QStringLiteral("MID"));
    ASSERT_NE(mid, nullptr);
    // A widget has the focus only while its window is active, so the window is activated and
    // settled before the slider asks for it.
    setup.activateWindow();
    settle();
    mid->slider()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(mid->slider()->hasFocus());
    auto* scroll = setup.findChild<QScrollArea*>(QStringLiteral("setupScroll"));
    ASSERT_NE(scroll, nullptr);
    const int scrolled = scroll->verticalScrollBar()->value();
    const int position = mid->slider()->value();
    // A negative delta turns the slider down. MID must fall below 0 dB and reach the engine, while
    // the scroll bar stays where it was: one wheel event must not move both.
    testing::wheelOver(mid->slider(), -120);
    EXPECT_LT(mid->slider()->value(), position);
    EXPECT_LT(values.ampMidDb, 0);
    EXPECT_FALSE(sentStartingWith("enqueue ").empty());
    EXPECT_EQ(scroll->verticalScrollBar()->value(), scrolled);
}

}  // namespace
}  // namespace tavrix
