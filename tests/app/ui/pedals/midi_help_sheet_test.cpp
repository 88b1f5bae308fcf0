// The MIDI help sheet: its fixed texts, and the status line following the device list while the
// sheet is open (virtual MIDI ports); a screenshot of it goes into the build folder.
#include "core/platform/virtual_midi_in.h"
#include "design_system/tavrix_theme.h"
#include "features/pedals/application/tavrix_midi_input.h"
#include "page_kit/tavrix_midi_help_sheet.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"
#include "support/fake_timers.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

// Expected twice over: when the input lists no port and when the sheet is given no input. The
// tests compare the whole text, so a change of wording in the sheet has to be made here too.
const QString kNoDevice = QString::fromUtf8(
    "Nenhum aparelho MIDI conectado. Ligue a pedaleira (USB-MIDI ou interface MIDI): ela aparece aqui sozinha.");

// SetUp builds the input over a virtual MIDI API but does not start it. A test that wants devices
// plugs them into ports, calls start() and then open().
class MidiHelpSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) TavrixTheme::dark().apply(*app);
        auto api = std::make_unique<platform::VirtualMidiIn>();
        // Taken before the move, because the local unique_ptr is empty afterwards. It is usable as
        // long as the input keeps the object.
        ports = api.get();
        midi = std::make_unique<TavrixMidiInput>(std::move(api), timers, [](const QString&) {});
        window.resize(1100, 760);
        window.show();
    }
    void TearDown() override {
        // The QPointer is null when the test's sheet is already gone. Spinning the loop afterwards
        // lets the closed dialog be deleted before the window member goes.
        if (sheet) sheet->close();
        testing::spinEventLoop();
    }
    // A missing label is recorded as a failure and returned as null, so text() and connected()
    // check for null instead of stopping the test.
    QLabel* label(const QString& name) const {
        auto* l = sheet ? sheet->findChild<QLabel*>(name) : nullptr;
        EXPECT_NE(l, nullptr) << name.toStdString();
        return l;
    }
    QString text(const QString& name) const {
        auto* l = label(name);
        return l ? l->text() : QString();
    }
    // Reads a dynamic property, and Qt turns an unset one into false. A false result therefore
    // says "not marked connected", not that the property exists.
    bool connected() const {
        auto* l = label(QStringLiteral("midiHelpStatus"));
        return l && l->property("connected").toBool();
    }
    // The loop is spun so that layout and show events are done before a test reads geometry or
    // visibility.
    void open() {
        sheet = showTavrixMidiHelpSheet(&window, midi.get(), [this] { ++closedCount; });
        ASSERT_NE(sheet, nullptr);
        testing::spinEventLoop();
    }

    std::shared_ptr<testing::FakeTimers> timers = std::make_shared<testing::FakeTimers>();
    platform::VirtualMidiIn* ports = nullptr;
    std::unique_ptr<TavrixMidiInput> midi;
    QWidget window;
    // Turns null by itself when the dialog is deleted, which is how the first test sees that
    // closing also deletes.
    QPointer<QDialog> sheet;
    int closedCount = 0;
};

TEST_F(MidiHelpSheetTest, TitleEightRowsAndClosingNote) {
    open();
    EXPECT_TRUE(sheet->isModal());
    EXPECT_EQ(text(QStringLiteral("midiHelpTitle")), QString::fromUtf8("MIDI / PEDAL DE EXPRESSÃO"));
    const std::pair<const char*, const char*> rows[] = {
        {"Program Change 1-8", "chama o card 1 a 8; o mesmo card de novo alterna A/B do MORPH"},
        {"CC 11 (EXP 1)", "pedal 1: wah se ligado, senão MORPH, senão volume (muda no painel WAH > PEDAIS)"},
        {"CC 7 (EXP 2)", "pedal 2: volume no fim da cadeia (muda no painel WAH > PEDAIS)"},
        {"CC 84", "chave do wah: liga/desliga (muda no painel WAH > PEDAIS)"},
        {"CC 85", "PHASER liga/desliga"},
        {"CC 80", "MORPH (no momentâneo: pisou = B, soltou = A)"},
        {"CC 81", "LIMPO liga/desliga"},
        {"CC 82 / CC 83", "próximo / anterior preset"},
    };
    // The count matches the rows array and has to grow with it. The lookup of midiHelpLabel8 below
    // makes a ninth row in the sheet fail the test.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(text(QStringLiteral("midiHelpLabel%1").arg(i)), QString::fromUtf8(rows[i].first));
        EXPECT_EQ(text(QStringLiteral("midiHelpText%1").arg(i)), QString::fromUtf8(rows[i].second));
    }
    // Uses findChild directly, since label() would report the expected null as a failure.
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("midiHelpLabel8")), nullptr);
    EXPECT_EQ(text(QStringLiteral("midiHelpNote")),
              QString::fromUtf8(
                  "Qualquer canal MIDI. O pedal de expressão controla o MORPH do preset que estiver tocando."));

    // A sheet across the window at its bottom, tall enough that nothing scrolls away.
    EXPECT_EQ(sheet->width(), window.width());
    // Both are top-level windows, so both rectangles are in screen coordinates and can be compared
    // without mapping.
    EXPECT_EQ(sheet->geometry().bottom(), window.geometry().bottom());
    auto* scroll = sheet->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    // Every text is visible, none cut to nothing.
    for (auto* l : sheet->findChildren<QLabel*>()) {
        EXPECT_TRUE(l->isVisible()) << l->objectName().toStdString();
        EXPECT_GT(l->width(), 0);
    }

    sheet->close();
    testing::spinEventLoop();
    EXPECT_EQ(closedCount, 1);
    EXPECT_TRUE(sheet.isNull());  // deleted once closed
}

// A screen reader announces the sheet by its title, not as a dialog without a name.
TEST_F(MidiHelpSheetTest, ScreenReaderNamesTheSheetByItsTitle) {
    open();
    QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(sheet.data());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->role(), QAccessible::Dialog);
    EXPECT_EQ(dialog->text(QAccessible::Name), QString::fromUtf8("MIDI / PEDAL DE EXPRESSÃO"));
}

TEST_F(MidiHelpSheetTest, StatusFollowsTheDeviceListWhileOpen) {
    // The number plug() returns is kept because unplug() needs it to name the port.
    const int pedal = ports->plug(u"FCB1010");
    midi->start();
    open();
    EXPECT_EQ(text(QStringLiteral("midiHelpStatus")), QStringLiteral("Conectado: FCB1010"));
    EXPECT_TRUE(connected());

    const int adapter = ports->plug(u"USB MIDI Exp");
    timers->advance(2000);  // the input's rescan
    EXPECT_EQ(text(QStringLiteral("midiHelpStatus")), QStringLiteral("Conectado: FCB1010, USB MIDI Exp"));

    // Both ports go before the clock moves, so a single advance has to empty the list and clear
    // the connected mark.
    ports->unplug(pedal);
    ports->unplug(adapter);
    timers->advance(2000);
    EXPECT_EQ(text(QStringLiteral("midiHelpStatus")), kNoDevice);
    EXPECT_FALSE(connected());

    // Plugging in again after the empty state checks that the sheet recovers and does not stay on
    // the no-device line.
    ports->plug(u"FCB1010");
    timers->advance(2000);
    EXPECT_EQ(text(QStringLiteral("midiHelpStatus")), QStringLiteral("Conectado: FCB1010"));
    EXPECT_TRUE(connected());
}

TEST_F(MidiHelpSheetTest, WithoutAnyMidiInput) {
    open();
    EXPECT_EQ(text(QStringLiteral("midiHelpStatus")), kNoDevice);
    EXPECT_FALSE(connected());
    sheet->close();
    // The first sheet is closed and its events handled before the same pointer takes the second
    // one.
    testing::spinEventLoop();

    // No input at all (the app runs without MIDI) shows the same line.
    sheet = showTavrixMidiHelpSheet(&window, nullptr);
    // No event loop runs before the next check, so the status text has to be set by the time the
    // function returns.
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(text(QStringLiteral("midiHelpStatus")), kNoDevice);
}

TEST_F(MidiHelpSheetTest, TheInputGoingAwayLeavesTheSheetAsItWas) {
    ports->plug(u"FCB1010");
    midi->start();
    open();
    // Destroys the input while the sheet holds a pointer to it. The label keeps its last text, and
    // ports is not used again after this.
    midi.reset();
    testing::spinEventLoop();
    EXPECT_EQ(text(QStringLiteral("midiHelpStatus")), QStringLiteral("Conectado: FCB1010"));
}

// Takes three pictures: a large window with two devices, a small window, and no input at all. Each
// is also checked for clipped texts.
TEST_F(MidiHelpSheetTest, Screenshot) {
    ports->plug(u"FCB1010");
    ports->plug(u"USB MIDI Exp");
    midi->start();
    // Resized before opening, because the sheet takes its width from the window.
    window.resize(1440, 900);
    open();
    const QDir dir(QStringLiteral(TAVRIX_SCREENSHOT_DIR));
    // mkpath(".") creates the folder itself with any missing parents, and also succeeds when it
    // already exists.
    ASSERT_TRUE(dir.mkpath(QStringLiteral(".")));
    ASSERT_TRUE(sheet->grab().save(dir.filePath(QStringLiteral("midi_help_sheet.png"))));
    EXPECT_THAT(testing::clippedTexts(*sheet), ::testing::IsEmpty());
    sheet->close();
    testing::spinEventLoop();
    window.resize(1024, 640);
    open();
    ASSERT_TRUE(sheet->grab().save(dir.filePath(QStringLiteral("midi_help_sheet_small.png"))));
    EXPECT_THAT(testing::clippedTexts(*sheet), ::testing::IsEmpty());
    sheet->close();
    testing::spinEventLoop();

    sheet = showTavrixMidiHelpSheet(&window, nullptr);
    testing::spinEventLoop();
    ASSERT_TRUE(sheet->grab().save(dir.filePath(QStringLiteral("midi_help_sheet_none.png"))));
    EXPECT_THAT(testing::clippedTexts(*sheet), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tavrix
