// The settings page offscreen over the recording engine, with a stepped clock and stand-ins for
// the shell and the clipboard.
#include "composition/app_router_provider.h"
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "design_system/tavrix_control_styles.h"
#include "design_system/tavrix_notice.h"
#include "design_system/tavrix_theme.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/settings/infrastructure/tavrix_audio_device_manager.h"
#include "features/settings/presentation/settings_screen.h"
#include "features/tone_library/presentation/tone_library_screen.h"
#include "l10n/tavrix_locale_providers.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"
#include "support/recording_engine_control.h"
#include "support/wheel_probe.h"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>

namespace tavrix {
namespace {

using ::testing::ElementsAre;
using testing::spinEventLoop;

// Drives the settings page without a real shell, clipboard, clock or audio engine. SetUp puts the
// preference store, router and engine bridge into a fresh container and fills the seams with
// lambdas that read or write the fixture's own fields. A test first seeds saved choices and engine
// texts, then calls open(), then feeds input levels through pollAt() or clicks widgets. It checks
// the outcome in the page's labels, the store, the recorded engine calls, or the opened and
// clipboard fields. Because the lambdas capture the fixture, changing nowMs or shellAnswers after
// open() still takes effect.
class SettingsScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.reset();
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        container = std::make_unique<ProviderContainer>();
        // The container hands out the very store the test holds, so a choice made on the page can
        // be read back through store, and a value written by the test is seen by the page.
        container->overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
        provideTavrixAppRouter(*container);
        // The bridge is built over the same engine library path that recorder uses, which is how
        // texts and levels set on recorder reach the page and how its calls get recorded.
        container->overrideWith(tavrixEngineBridgeProvider,
                                [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        seams.nowMs = [this] { return nowMs; };
        seams.openFolder = [this](const QString& folder) {
            // The request is recorded before answering, so a test can check the folder even when
            // shellAnswers is false and the page is told that opening failed.
            opened.push_back(folder);
            return shellAnswers;
        };
        seams.openMail = [this](const QString& address) {
            // The prefix keeps mail requests apart from folders, since both go into the same list.
            opened.push_back(QStringLiteral("mail:") + address);
            return shellAnswers;
        };
        seams.setClipboard = [this](const QString& text) { clipboard = text; };
        // With the timer off, the input panel advances when a test calls poll(), so the number of
        // polls and the time between them are exact.
        seams.pollTimer = false;
    }
    void TearDown() override {
        // The page goes first because it was built over the container. The event loop then runs so
        // that pending deletions finish while the container still exists. The store is flushed
        // last, while its temporary directory is still there: members are destroyed after
        // TearDown.
        page.reset();
        spinEventLoop();
        container.reset();
        store->flush();
    }
    void open() {
        // Saved preferences and engine texts that the page should start from must be set before
        // this call. The page is sized but not shown, so tests that rely on visibility, focus or
        // the screen reader's view call show() themselves.
        page = std::make_unique<SettingsScreen>(*container, seams);
        page->resize(1440, 900);
        spinEventLoop();
    }
    TavrixInputChannelPanel* panel() const { return page->audioSection()->inputPanel(); }
    static QStringList texts(QComboBox* box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
        return out;
    }
    // Simulates one poll at the given time. A negative count means one input per level, so {0.5f,
    // 0.0f} reports two inputs; active is passed on as it is, with -1 as the default. The clock
    // and the engine must both be set before poll(), which reads them. The time stays in nowMs, so
    // a later pollAt(nowMs + 80, ...) counts from the previous poll.
    void pollAt(qint64 ms, std::vector<float> levels, int count = -1, int active = -1) {
        nowMs = ms;
        recorder.setInput(count < 0 ? static_cast<int>(levels.size()) : count, active, levels);
        panel()->poll();
    }

    // Declared before the store and the page, so it is destroyed after them and the preferences
    // file has a directory for as long as they live.
    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> store;
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    std::unique_ptr<ProviderContainer> container;
    SettingsSeams seams;
    qint64 nowMs = 1'000'000;
    bool shellAnswers = true;
    QStringList opened;
    QString clipboard;
    std::unique_ptr<SettingsScreen> page;
};

// Calls the static list builder directly, with no page. The first two rows are fixed. A saved id
// that matches the sentinel is already covered by the "Windows Default" row and adds nothing,
// while "z", which matches neither the sentinel nor devices "a" and "b", adds a fifth row for the
// missing device.
TEST_F(SettingsScreenTest, ChooserEntriesHaveNoRepeats) {
    const std::vector<TavrixAudioDevice> devices{{"a", "Focusrite", true}, {"b", "Headset", false}};
    const QString s = QStringLiteral("__S__");
    struct Case {
        const char* name;
        std::vector<TavrixAudioDevice> devices;
        QString selected;
        QStringList labels;
    };
    const Case cases[] = {
        {"nothing listed", {}, "", {"Automático (padrão)", "Windows Default"}},
        {"saved sentinel", devices, s, {"Automático (padrão)", "Windows Default", "Focusrite (padrão do Windows)", "Headset"}},
        {"saved device gone", devices, "z",
         {"Automático (padrão)", "Windows Default", "Focusrite (padrão do Windows)", "Headset",
          "Dispositivo salvo (não conectado agora)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList labels;
        for (const auto& e : TavrixAudioDeviceSection::entries(c.devices, s, c.selected)) labels << e.second;
        EXPECT_EQ(labels, c.labels);
    }
}

TEST_F(SettingsScreenTest, ChoosingADeviceSavesItAndSendsNothing) {
    recorder.setText(testing::kTextDeviceList, "{id-1}\tFocusrite USB\t1\n{id-2}\tHeadset\t0\n");
    // Saves a playback device that is not in the list, so the render chooser must show the extra
    // row for a disconnected device while the capture chooser, with nothing saved, does not get
    // one.
    TavrixAudioDeviceManager(store).setSelectedRenderId(QStringLiteral("{gone}"));
    open();
    QComboBox* capture = page->audioSection()->captureChoice();
    // The design system's drop-down, not the toolkit's grey one.
    EXPECT_NE(qobject_cast<TavrixComboBox*>(capture), nullptr);
    EXPECT_NE(qobject_cast<TavrixComboBox*>(page->audioSection()->renderChoice()), nullptr);
    EXPECT_EQ(texts(capture), (QStringList{"Automático (padrão)", "Windows Default", "Focusrite USB (padrão do Windows)",
                                           "Headset"}));
    EXPECT_EQ(page->audioSection()->renderChoice()->currentText(), QStringLiteral("Dispositivo salvo (não conectado agora)"));
    // Drops the calls made while the page opened, so the empty check at the end covers just the
    // choice itself.
    recorder.reset();
    capture->setCurrentIndex(3);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user,
    // so the test emits it. Row 3 is "Headset", after the two fixed rows and the Focusrite, hence
    // the saved id {id-2}.
    emit capture->activated(3);
    EXPECT_EQ(store->getString(QString::fromLatin1(kTavrixCaptureDeviceKey)), QStringLiteral("{id-2}"));
    EXPECT_EQ(page->notice()->text(), QStringLiteral("Dispositivo salvo. Reinicie o TAVRIX para aplicar."));
    EXPECT_TRUE(recorder.calls().empty());
}

TEST_F(SettingsScreenTest, TheWrongInputHintAppearsJustAfterTwoSecondsOfSilence) {
    // Channels are stored from zero and shown from one: 0 is "entrada 1" in the hint below.
    TavrixAudioDeviceManager(store).setSelectedInputChannel(0);
    open();
    pollAt(1'000'000, {0.5f, 0.0f});           // the guitar on input 1, as saved
    pollAt(1'000'080, {0.0f, 0.4f});           // then it moves to input 2
    // Input 1 was last heard at 1'000'000 and first polled silent at 1'000'080. This poll is 2000
    // ms after the former but 1920 ms after the latter, and the hint must still be hidden. At
    // 1'002'080 the gaps are 2080 and 2000 ms, and it must show.
    pollAt(1'002'000, {0.0f, 0.4f});
    EXPECT_FALSE(panel()->hintShown());
    pollAt(1'002'080, {0.0f, 0.4f});
    ASSERT_TRUE(panel()->hintShown());
    EXPECT_EQ(panel()->hintText(), QStringLiteral("Sem sinal na entrada 1. A guitarra parece estar na entrada 2."));
    recorder.reset();
    QTest::mouseClick(panel()->useAutomaticButton(), Qt::LeftButton);
    // Going back to automatic must reach the engine once, with -1 as the channel, and store the
    // same -1. The hint has to vanish on the click itself, as no further poll is made.
    EXPECT_THAT(recorder.callsStartingWith("input_channel "), ::testing::SizeIs(1));
    EXPECT_THAT(recorder.callsStartingWith("input_channel ").front(), ::testing::EndsWith(" -1"));
    EXPECT_EQ(store->getInt(QString::fromLatin1(kTavrixInputChannelKey)), -1);
    EXPECT_FALSE(panel()->hintShown());
}

TEST_F(SettingsScreenTest, MetersFallByFifteenPercentPerPoll) {
    open();
    pollAt(nowMs, {1.0f});
    std::vector<double> seen;
    for (int i = 0; i < 3; ++i) {
        // Each call moves nowMs on, so the silent polls come at 80, 160 and 240 ms after the full
        // level. The shown level is multiplied by 0.85 each time: 1.0, 0.85, 0.7225, 0.614125.
        pollAt(nowMs + 80, {0.0f});
        seen.push_back(panel()->displayedLevels().at(0));
    }
    EXPECT_NEAR(seen[0], 0.85, 1e-9);
    EXPECT_NEAR(seen[1], 0.7225, 1e-9);
    EXPECT_NEAR(seen[2], 0.614125, 1e-9);
}

TEST_F(SettingsScreenTest, ASavedChannelBeyondTheInterfaceIsMarked) {
    // Stored channel 2 is the third input, but the poll below reports two. The chooser must keep
    // the saved choice as an extra, marked row instead of falling back to another one.
    TavrixAudioDeviceManager(store).setSelectedInputChannel(2);
    open();
    pollAt(nowMs, {0.0f, 0.0f});
    EXPECT_EQ(panel()->channelChoice()->currentText(), QStringLiteral("Entrada 3 (não existe nesta interface)"));
    EXPECT_EQ(texts(panel()->channelChoice()),
              (QStringList{"Automático (acha a entrada com sinal)", "Entrada 1", "Entrada 2",
                           "Entrada 3 (não existe nesta interface)"}));
}

TEST_F(SettingsScreenTest, StatusLine) {
    struct Case {
        int count;
        int active;
        const char* text;
    };
    const Case cases[] = {
        {0, -1, "Abra o Live para ver as entradas da interface."},
        {4, 2, "Usando a entrada 3 de 4."},
        {1, -1, "Interface com 1 entrada."},
        {2, -1, "Usando as entradas 1 e 2."},
    };
    open();
    for (const auto& c : cases) {
        // The count is passed explicitly along with that many silent levels. The active index
        // counts from zero, so {4, 2} reads "entrada 3 de 4"; with -1 the text depends on the
        // count alone, with separate wording for none, one and two inputs.
        pollAt(nowMs, std::vector<float>(static_cast<size_t>(c.count), 0.0f), c.count, c.active);
        EXPECT_EQ(panel()->statusText(), QString::fromUtf8(c.text));
    }
}

TEST_F(SettingsScreenTest, DiagnosticButtonsTellWhatHappened) {
    open();
    auto* section = page->audioSection();
    QTest::mouseClick(section->openFolderButton(), Qt::LeftButton);
    EXPECT_EQ(page->notice()->text(), QStringLiteral("Arquivo de diagnóstico indisponível."));
    // The engine gives the path of the log file, but the shell must be asked for the folder that
    // holds it, so the last path component is dropped.
    recorder.setText(testing::kTextDiagnosticLogPath, "/var/log/tavrix/logs/tavrix_audio.log");
    shellAnswers = false;
    QTest::mouseClick(section->openFolderButton(), Qt::LeftButton);
    EXPECT_EQ(opened.last(), QStringLiteral("/var/log/tavrix/logs"));
    EXPECT_EQ(page->notice()->text(), QStringLiteral("Não foi possível abrir a pasta: /var/log/tavrix/logs"));
    QTest::mouseClick(section->writeEmailButton(), Qt::LeftButton);
    EXPECT_EQ(opened.last(), QStringLiteral("mail:suporte@tavrix.app"));
    EXPECT_EQ(page->notice()->text(),
              QStringLiteral("Nenhum programa de e-mail configurado. Use \"Copiar e-mail do suporte\"."));
    // Written after the page opened, so this also checks that the address is read from the store
    // when the button is clicked.
    store->setString(QString::fromLatin1(kTavrixSupportEmailKey), QStringLiteral("help@example.org"));
    QTest::mouseClick(section->copyEmailButton(), Qt::LeftButton);
    EXPECT_EQ(clipboard, QStringLiteral("help@example.org"));
    EXPECT_EQ(page->notice()->text(), QStringLiteral("E-mail do suporte copiado: help@example.org"));
}

TEST_F(SettingsScreenTest, ALanguageChipSwitchesTheTitleAtOnceAndPersists) {
    open();
    EXPECT_EQ(page->titleText(), QStringLiteral("CONFIGURAÇÕES"));
    QTest::mouseClick(page->languageChip(TavrixLocale::fr), Qt::LeftButton);
    // Checked straight after the click, without running the event loop, so the new title must be
    // set while the click is being handled.
    EXPECT_EQ(page->titleText(), QStringLiteral("PARAMÈTRES"));
    EXPECT_TRUE(page->languageChip(TavrixLocale::fr)->isChecked());
    EXPECT_FALSE(page->languageChip(TavrixLocale::pt)->isChecked());
    store->flush();
    EXPECT_EQ(store->getString(QString::fromLatin1(kTavrixLocaleKey)), QStringLiteral("fr"));
}

TEST_F(SettingsScreenTest, TheChosenLanguageChipWritesItsTintAsEveryPageDoes) {
    open();
    const QString sheet = page->languageChip(TavrixLocale::pt)->styleSheet();
    // The expected colour goes through the same formatting helper that gives the CSS text, so the
    // check depends on the primary colour and its 0.16 opacity, not on how the digits are written.
    EXPECT_TRUE(sheet.contains(tavrixCssRgba(TavrixTheme::dark().palette().primary, 0.16))) << sheet.toStdString();
}

TEST_F(SettingsScreenTest, StageDeskAndToneLibraryButtonsOpenTheirPages) {
    open();
    page->show();
    for (QPushButton* button : {page->audioSection()->stageDeskButton(), page->audioSection()->toneLibraryButton()}) {
        // The button's text carries more after "  ·"; the part before it is the title expected on
        // the page that opens.
        const QString name = button->text().section(QStringLiteral("  ·"), 0, 0);
        QTest::mouseClick(button, Qt::LeftButton);
        spinEventLoop();
        QLabel* title = nullptr;
        for (QLabel* l : page->findChildren<QLabel*>()) {
            // Pushed pages live under the settings page, so their labels turn up in this search.
            // The button itself is no QLabel and cannot match, and the visibility test leaves out
            // hidden labels with the same text.
            if (l->text() == name && l->isVisible()) title = l;
        }
        ASSERT_NE(title, nullptr) << name.toStdString();
        if (button == page->audioSection()->toneLibraryButton()) {
            EXPECT_NE(page->findChild<ToneLibraryScreen*>(), nullptr);
        }
        auto* back = title->parentWidget()->findChild<QToolButton*>(QStringLiteral("tavrixBackArrow"));
        ASSERT_NE(back, nullptr);
        // A QPointer becomes null when its object is destroyed, so the check after the click tells
        // a deleted page from one that is merely hidden.
        QPointer<QLabel> shown = title;
        QTest::mouseClick(back, Qt::LeftButton);
        spinEventLoop();
        EXPECT_TRUE(shown.isNull());  // the page closed and went away
    }
}

// The names a screen reader finds on show under `node`, leaving out what it reads as invisible.
void settingsShowingNames(QAccessibleInterface* node, QStringList& out, int depth = 0) {
    // An invisible node ends the walk for its whole subtree, which is what makes a covered page's
    // controls drop out together. The depth limit stops the recursion if the tree ever runs too
    // deep.
    if (!node || !node->isValid() || depth > 64 || node->state().invisible) return;
    if (const QString name = node->text(QAccessible::Name); !name.isEmpty()) out << name;
    for (int i = 0; i < node->childCount(); ++i) settingsShowingNames(node->child(i), out, depth + 1);
}

// Shown on its own, the page is covered by the page it pushes: its controls leave what a screen
// reader reads while covered, and come back with the focus on the button that opened the page.
TEST_F(SettingsScreenTest, ACoveringPageTakesTheSettingsOutOfTheScreenReadersView) {
    open();
    page->show();
    page->activateWindow();
    // Qt reports a focus widget only for the active window, so without this wait the focus check
    // at the end could fail for reasons unrelated to the page.
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    QPushButton* opener = page->audioSection()->toneLibraryButton();
    opener->setFocus(Qt::TabFocusReason);
    // Walks the tree anew on each call, so every check sees the page as it is at that moment.
    auto showing = [&] {
        QStringList names;
        settingsShowingNames(QAccessible::queryAccessibleInterface(page.get()), names);
        return names;
    };
    EXPECT_TRUE(showing().contains(QStringLiteral("Audio Input")));
    QTest::keyClick(opener, Qt::Key_Space);
    spinEventLoop();
    // This local is the pushed page and hides the fixture's engine library of the same name for
    // the rest of the test.
    auto* library = page->findChild<ToneLibraryScreen*>();
    ASSERT_NE(library, nullptr);
    EXPECT_FALSE(showing().contains(QStringLiteral("Audio Input")));
    EXPECT_FALSE(showing().contains(QStringLiteral("Audio Output")));
    // Also guards the two checks above, which would pass on an empty list if the walk had found
    // nothing at all.
    EXPECT_FALSE(showing().isEmpty());  // the library itself is read
    auto* back = library->findChild<QToolButton*>(QStringLiteral("tavrixBackArrow"));
    ASSERT_NE(back, nullptr);
    QTest::mouseClick(back, Qt::LeftButton);
    spinEventLoop();
    EXPECT_EQ(page->findChild<ToneLibraryScreen*>(), nullptr);
    EXPECT_TRUE(showing().contains(QStringLiteral("Audio Input")));
    EXPECT_EQ(QApplication::focusWidget(), opener);
}

// Every drop-down of the page is named by its caption, the item it shows being its value: the
// toolkit alone names both device lists "Automático (padrão)".
TEST_F(SettingsScreenTest, DropDownsAreNamedByTheirCaptions) {
    open();
    page->show();
    spinEventLoop();
    const struct {
        QComboBox* box;
        const char* name;
    } cases[] = {
        {page->audioSection()->captureChoice(), "Audio Input"},
        {page->audioSection()->renderChoice(), "Audio Output"},
        {panel()->channelChoice(), "Canal de entrada"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.box, nullptr);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(c.box);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->role(), QAccessible::ComboBox);
        EXPECT_EQ(read->text(QAccessible::Name), QString::fromUtf8(c.name));
        EXPECT_EQ(read->text(QAccessible::Value), c.box->currentText());
    }
    // The loop compares the value with whatever the box shows; this pins the actual text, so the
    // caption as name and the item as value are both checked against fixed words.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(page->audioSection()->captureChoice())->text(QAccessible::Value),
              QString::fromUtf8("Automático (padrão)"));
}

TEST_F(SettingsScreenTest, APlaceholderPageShowsItsWholeTitleOnOneLine) {
    const testing::ScopedAppTheme theme;
    open();
    page->show();
    const struct {
        QSize window;
        const char* picture;
    } cases[] = {{{1440, 900}, "settings_placeholder.png"}, {{1024, 640}, "settings_placeholder_small.png"}};
    for (const auto& c : cases) {
        // The tone library button opens the real page, checked by its own tests.
        for (QPushButton* button : {page->audioSection()->stageDeskButton()}) {
            const QString name = button->text().section(QStringLiteral("  ·"), 0, 0);
            SCOPED_TRACE(name.toStdString() + " " + c.picture);
            // Resized before the click, so the placeholder is laid out for this window size when
            // it opens.
            page->resize(c.window);
            spinEventLoop();
            QTest::mouseClick(button, Qt::LeftButton);
            spinEventLoop();
            QLabel* title = nullptr;
            for (QLabel* l : page->findChildren<QLabel*>()) {
                if (l->text() == name && l->isVisible()) title = l;
            }
            ASSERT_NE(title, nullptr);
            QWidget* placeholder = title->parentWidget();
            EXPECT_THAT(testing::clippedTexts(*placeholder), ::testing::IsEmpty());
            // A title wrapped onto two lines needs at least twice the line spacing. With a spacing
            // of 20 pixels, for example, the label must stay below 40.
            EXPECT_LT(title->height(), 2 * title->fontMetrics().lineSpacing());
            const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
            // QPixmap::save() does not create missing folders, so the folder has to be made first.
            QDir().mkpath(folder);
            EXPECT_TRUE(page->grab().save(folder + QStringLiteral("/") + QString::fromLatin1(c.picture)));
            // Closed before the next size is tried, so the next title search does not meet a
            // placeholder from this round.
            placeholder->close();
            spinEventLoop();
        }
    }
}

// Writes the page as a player would see it (language, devices, a 4-input interface with the
// guitar on input 2, diagnostics) into the build folder.
TEST_F(SettingsScreenTest, TheWheelScrollsThePageOverUnfocusedChoosers) {
    recorder.setText(testing::kTextDeviceList, "{id-1}\tFocusrite USB\t1\n{id-2}\tHeadset\t0\n");
    open();
    pollAt(nowMs, {0.0f, 0.0f});  // two inputs to choose from
    page->resize(1200, 360);       // short, so the page has room to scroll
    page->show();
    spinEventLoop();
    QComboBox* channel = panel()->channelChoice();
    QComboBox* capture = page->audioSection()->captureChoice();
    // The choosers as shown, what they stored and what reached the engine.
    const auto state = [&] {
        std::ostringstream out;
        // Puts everything a stray wheel step could change into one string: both rows, both stored
        // choices and the channel calls sent to the engine. -99 stands for no stored channel,
        // because -1 is itself a stored value, meaning automatic.
        out << channel->currentIndex() << " " << capture->currentIndex() << " "
            << store->getInt(QString::fromLatin1(kTavrixInputChannelKey)).value_or(-99) << " "
            << store->getString(QString::fromLatin1(kTavrixCaptureDeviceKey)).value_or(QString()).toStdString();
        for (const auto& call : recorder.callsStartingWith("input_channel ")) out << " | " << call;
        return out.str();
    };
    testing::expectUnfocusedControlsScrollThePage(page->findChild<QScrollArea*>(),
                                                  {{"input channel", channel, state}, {"capture device", capture, state}});
}

TEST_F(SettingsScreenTest, Screenshot) {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) TavrixTheme::dark().apply(*app);
    recorder.setText(testing::kTextDeviceList,
                     "{c1}\tFocusrite Scarlett 4i4 USB (Entrada de linha e instrumento)\t1\n{c2}\tMicrofone (Realtek)\t0\n");
    TavrixAudioDeviceManager(store).setSelectedInputChannel(0);
    open();
    // Channel 0 is saved, yet the signal moves to input 2. The offsets add up because pollAt()
    // moves nowMs: the polls fall at 1'000'000, 1'002'100 and 1'004'280. Input 1 has then been
    // silent well past the two-second wait, so the picture is taken in the wrong-input situation.
    pollAt(nowMs, {0.05f, 0.0f, 0.0f, 0.0f}, 4, 0);
    pollAt(nowMs + 2100, {0.0f, 0.95f, 0.0f, 0.0f}, 4, 0);
    pollAt(nowMs + 2180, {0.0f, 0.62f, 0.0f, 0.0f}, 4, 0);
    page->resize(1440, 900);
    page->show();
    spinEventLoop(10);
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/settings_page.png");
    ASSERT_TRUE(page->grab().save(path));
    std::printf("screenshot: %s\n", qPrintable(path));
    EXPECT_THAT(testing::clippedTexts(*page), ::testing::IsEmpty());
    // The same page is checked again at a smaller size, where captions have less room and are more
    // likely to be cut off.
    page->resize(1024, 640);
    spinEventLoop(10);
    ASSERT_TRUE(page->grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/settings_page_small.png")));
    EXPECT_THAT(testing::clippedTexts(*page), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tavrix

namespace tavrix {
namespace {

// The page over the real engine library (its simulated endpoints here), before the Live page has
// started audio: what a player sees on first opening the settings.
TEST(SettingsScreenRealEngine, Screenshot) {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) TavrixTheme::dark().apply(*app);
    QTemporaryDir dir;
    auto store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
    store->load();
    // Declared outside the inner block because the bridge factory captures it by reference, so it
    // has to outlive the container.
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_REAL_ENGINE_PATH)};
    {
        // The block ends the page and then the container, in reverse order of declaration, before
        // the event loop runs once more and the store is flushed into the temporary directory.
        ProviderContainer container;
        container.overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
        provideTavrixAppRouter(container);
        container.overrideWith(tavrixEngineBridgeProvider,
                               [&library](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        SettingsSeams seams;
        seams.pollTimer = false;
        SettingsScreen page(container, seams);
        page.resize(1440, 900);
        // The timer is off, so this single poll fills the status line. No audio has been started,
        // and the real engine must lead to the same text as a count of zero does with the
        // recording one.
        page.audioSection()->inputPanel()->poll();
        EXPECT_EQ(page.audioSection()->inputPanel()->statusText(),
                  QStringLiteral("Abra o Live para ver as entradas da interface."));
        EXPECT_GE(page.audioSection()->captureChoice()->count(), 2);  // automatic and Windows Default at least
        page.show();
        spinEventLoop(10);
        const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/settings_page_real_engine.png");
        ASSERT_TRUE(page.grab().save(path));
        EXPECT_THAT(testing::clippedTexts(page), ::testing::IsEmpty());
    }
    spinEventLoop();
    store->flush();
}

}  // namespace
}  // namespace tavrix
