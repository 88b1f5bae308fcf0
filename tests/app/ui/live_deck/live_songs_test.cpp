// Banks and song boards on the Live page against the recording engine: what each load sends and
// keeps, the bank picker, the show's setlist and the write-backs into the current card.
#include "composition/app_router_provider.h"
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/effects/application/rack80_state.h"
#include "core/logging/tavrix_console_log.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"
#include "features/live_deck/presentation/live_deck_cards.h"
#include "features/live_deck/presentation/live_deck_screen.h"
#include "features/live_deck/presentation/tavrix_bank_picker_sheet.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "design_system/tavrix_notice.h"
#include "design_system/tavrix_theme.h"
#include "design_system/tavrix_round_switch.h"
#include "page_kit/tavrix_guitar_picker.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"
#include "support/recording_engine_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace tavrix {
namespace {

using testing::spinEventLoop;

// Views a preset as its TavrixPresetFields part, so that comparisons cover just that part. The
// result refers into the argument, which must outlive it.
const TavrixPresetFields& fields(const TavrixPresetValues& v) { return v; }

// Fixture for live pages with banks and song boards. Hooks that would reach MIDI, the chain
// seeding or the desk are replaced by empty functions, and the sheets report back to the fixture.
// Tests change the page through taps or its public methods, then compare the shared factory
// presets, the static last-sent values and the recorded engine calls.
class LiveSongsTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.reset();
        TavrixPresetValues::resetSharedState();
        Rack80State::reset();
        // Boards and write-backs change the shared factory presets in place, so each test starts
        // by copying the original values back into the same objects.
        for (size_t i = 0; i < tavrixFactoryPresets().size(); ++i) {
            tavrixFactoryPresets()[i]->copyValuesFrom(originalFactoryPresetsCopy()[i]);
        }
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        vault = std::make_shared<TavrixPresetVault>(dir.path() + QStringLiteral("/vault"));
        // The sink captures the fixture, so TearDown must replace it before the fixture is
        // destroyed.
        setTavrixConsoleSink([this](const QString& line) { logs.push_back(line.toStdString()); });
        LiveDeckServices services;
        services.startMidi = [] {};
        services.seedChain = [](std::shared_ptr<TavrixEngineBridge>) {};
        services.stageDesk = [](std::shared_ptr<TavrixEngineBridge>) {};
        services.showShowSongsSheet = [this](QWidget*, std::optional<QDateTime> at, int id, const QString& name,
                                             std::function<void(const TavrixSongBoard&)> onPlayNow) {
            // Stands in for the show's sheet: it notes the arguments and keeps the callback, so a
            // test can play a board without any dialog.
            sheetCalls.push_back({id, name, at});
            playNow = std::move(onPlayNow);
        };
        // Records the dialogs the page reports. The pointers are not owned here.
        services.bankPickerShown = [this](QDialog* sheet) { pickers.push_back(sheet); };
        services.cabinet.preferences = store;
        services.cabinet.appSupport = [this] { return dir.path() + QStringLiteral("/support"); };
        container = std::make_unique<ProviderContainer>();
        container->overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
        // The lambda holds a copy of the services, so they must be completely filled in before
        // this point; a later change to the local variable would not reach the page.
        container->overrideWith(liveDeckServicesProvider,
                                [services](ProviderRef&) { return std::make_shared<const LiveDeckServices>(services); });
        provideTavrixAppRouter(*container);
        container->overrideWith(tavrixEngineBridgeProvider,
                                [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        container->overrideWith(tavrixPresetVaultProvider, [this](ProviderRef&) { return vault; });
    }
    void TearDown() override {
        // Pages refer to the container and so are destroyed before it. The waits that follow let
        // cabinet and vault work finish while their providers still exist.
        pages.clear();
        container->read(toneLibraryIrSourceProvider)->waitForIdle();  // the start-up loads cabinets once the catalogue has warmed up
        TavrixCabinetIrManager::waitForIdle(*container);
        vault->waitForIdle();
        spinEventLoop();
        container.reset();
        // A second run of the event loop handles whatever destroying the container has queued,
        // while the log sink and the store are still in place.
        spinEventLoop();
        setTavrixConsoleSink({});
        store->flush();
        TavrixPresetValues::resetSharedState();
        Rack80State::reset();
    }
    // Builds a page, gives it a fixed size and waits for its start-up. Without arguments it is a
    // plain page with no board and no show. The fixture owns the page, so the returned pointer is
    // valid until pages is cleared.
    LiveDeckScreen* open(std::shared_ptr<const TavrixSongBoard> board = nullptr, std::optional<int> showId = std::nullopt,
                         std::optional<QString> showName = std::nullopt, std::optional<QDateTime> at = std::nullopt) {
        pages.push_back(std::make_unique<LiveDeckScreen>(*container, std::move(board), showId, showName, at));
        pages.back()->resize(1280, 800);
        settle();
        return pages.back().get();
    }
    void settle() {
        // The catalogue comes first because its completion starts cabinet loads; the manager is
        // then waited for, and the event loop delivers the results to the page.
        container->read(toneLibraryIrSourceProvider)->waitForIdle();
        TavrixCabinetIrManager::waitForIdle(*container);
        spinEventLoop();
    }
    // Counts the recorded calls that start with prefix once their second word, the handle, has
    // been cut out. The handle varies with earlier tests in the process, so prefixes are written
    // without it.
    size_t count(const std::string& prefix) const {
        const auto calls = recorder.calls();
        return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
            const auto first = c.find(' ');
            const auto second = c.find(' ', first + 1);
            std::string bare = c;
            // For "enqueue 7 11 0 0 ok" the spaces are at 7 and 9, so two characters go and
            // "enqueue 11 0 0 ok" remains. With a single space, everything from it on is cut.
            // log_note lines are compared whole.
            if (first != std::string::npos && c.rfind("log_note", 0) != 0)
                bare.erase(first, second == std::string::npos ? std::string::npos : second - first);
            return bare.rfind(prefix, 0) == 0;
        }));
    }
    std::vector<std::string> names(const LiveDeckScreen& page) const {
        std::vector<std::string> out;
        for (const auto& c : page.cards()) out.push_back(c.name.toStdString());
        return out;
    }
    // Makes a board whose eight slots are filled except for those listed in emptySlots. The values
    // depend on the slot number, so a test can tell which slot landed on which card.
    static TavrixSongBoard board(const char* id, const char* song, std::vector<int> emptySlots = {}) {
        TavrixSongBoard b{QString::fromLatin1(id), QString::fromUtf8(song), {}};
        for (int i = 0; i < 8; ++i) {
            // A skipped slot stays as the board's initial value left it, which the page must treat
            // as "keep the card that is there".
            if (std::find(emptySlots.begin(), emptySlots.end(), i) != emptySlots.end()) continue;
            TavrixSongSlot slot;
            slot.basePresetId = QStringLiteral("p%1").arg(i);
            slot.basePresetName = QStringLiteral("%1 slot %2").arg(QString::fromUtf8(song)).arg(i);
            // Gains run from 1 to 8: slot 3 has gain 4, the number the board test expects after
            // loading onto card 3.
            slot.values.ampGain = 1 + i;
            // Takes the model from three positions further on, wrapping around: slot 0 uses preset
            // 3, and slot 5 uses preset 0.
            slot.values.namModel = originalFactoryPresetsCopy()[static_cast<size_t>((i + 3) % 8)].namModel;
            b.songSlots[static_cast<size_t>(i)] = slot;
        }
        return b;
    }
    void saveBoards(const std::vector<TavrixSongBoard>& boards) {
        TavrixSongPresetStore(store, vault).saveAll(boards);
        // Waits for the vault to finish, so a picker opened straight afterwards finds the boards.
        vault->waitForIdle();
    }
    // Emits the card's signal directly, so the result does not depend on the page being shown or
    // on where the card lies.
    static void tap(LiveDeckScreen* page, int card) { emit page->cardAt(card)->tapped(); }
    // Returns the sheet opened by this call, or null when none appeared. The size is compared
    // because sheets from earlier calls stay in the list, and taking the last entry blindly could
    // return one already closed.
    QDialog* openPicker(LiveDeckScreen* page) {
        const size_t before = pickers.size();
        page->openBankPicker();
        // The sheet appears only after the saved boards have been read, and that result arrives
        // through the event loop.
        spinEventLoop();
        return pickers.size() > before ? pickers.back() : nullptr;
    }
    static TavrixBankPickerSheet* content(QDialog* sheet) { return sheet->findChild<TavrixBankPickerSheet*>(); }
    // Turns the rows into their selected flags, in display order, so a test can compare the whole
    // list and catch a second marked row.
    static std::vector<bool> marks(const std::vector<TavrixBankPickerRow*>& rows) {
        std::vector<bool> out;
        for (auto* r : rows) out.push_back(r->isSelected());
        return out;
    }

    struct SheetCall {
        int id;
        QString name;
        std::optional<QDateTime> at;
    };
    // First member, so it is destroyed last, after the store and vault that use paths inside it.
    QTemporaryDir dir;
    std::shared_ptr<TavrixPresetVault> vault;
    std::shared_ptr<PreferenceStore> store;
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    std::unique_ptr<ProviderContainer> container;
    // A list, because a test may keep two pages alive on the same container, as the setlist test
    // does.
    std::vector<std::unique_ptr<LiveDeckScreen>> pages;
    std::vector<std::string> logs;
    std::vector<SheetCall> sheetCalls;
    // Empty until the page asks for the show's sheet. Calling it before then would throw
    // std::bad_function_call.
    std::function<void(const TavrixSongBoard&)> playNow;
    std::vector<QDialog*> pickers;
};

TEST_F(LiveSongsTest, ABankLoadSendsTheSamePositionOfTheNewBankAfterTheMorphReset) {
    LiveDeckScreen* page = open();
    // Cards count from 0, so this is the sixth. It is moved off the first card so that a load
    // which fell back to position 0 would be noticed.
    tap(page, 5);
    ASSERT_EQ(page->currentIndex(), 5);
    const auto& bank2 = page->bankContents().at(1);
    // Clears the start-up's and the tap's calls, so that front() is the first call of the bank
    // load itself.
    recorder.reset();
    logs.clear();
    page->applyFactoryBankContent(bank2);
    EXPECT_EQ(page->currentIndex(), 5);
    ASSERT_TRUE(TavrixPresetValues::lastApplied.has_value());
    EXPECT_EQ(fields(*TavrixPresetValues::lastApplied), fields(*bank2.presets[5]));
    const auto calls = recorder.calls();
    ASSERT_FALSE(calls.empty());
    // One morph reset means the current card was sent once; the other seven presets are not sent.
    EXPECT_EQ(count("enqueue 11 0 0"), 1u);
    // The start and the end are checked separately because the handle lies between them.
    EXPECT_THAT(calls.front(), ::testing::StartsWith("enqueue"));
    EXPECT_THAT(calls.front(), ::testing::EndsWith("11 0 0 ok"));  // the morph reset comes first
    EXPECT_THAT(logs, ::testing::Contains("TAVRIX DSP: " + bank2.names[5].toStdString() +
                                          " aplicado ao Core DSP (via TavrixPresetValues)"));
    EXPECT_EQ(page->bankName(), QStringLiteral("BANK 2 TAVRIX"));
    EXPECT_EQ(page->messageBar()->text(), QStringLiteral("BANK 2 TAVRIX carregado no Live"));
    EXPECT_FALSE(page->messageBar()->isHidden());
}

TEST_F(LiveSongsTest, ABoardFillsOnlyItsSlotsAndTheBannerShowsTheSong) {
    LiveDeckScreen* page = open();
    // Taken before the load, as the names of cards 1 and 6 must come out unchanged.
    const auto before = names(*page);
    tap(page, 3);
    page->applySongBoard(board("77", "Minha Música", {1, 6}));
    const auto after = names(*page);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        if (i == 1 || i == 6) {
            EXPECT_EQ(after[static_cast<size_t>(i)], before[static_cast<size_t>(i)]);
            // The names alone would not show a partial overwrite, so the values behind an empty
            // slot are compared with the first bank's own copy too.
            EXPECT_EQ(fields(*tavrixFactoryPresets()[static_cast<size_t>(i)]),
                      fields(*page->bankContents()[0].presets[static_cast<size_t>(i)]));
        } else {
            EXPECT_EQ(after[static_cast<size_t>(i)], "Minha Música slot " + std::to_string(i));
            EXPECT_EQ(tavrixFactoryPresets()[static_cast<size_t>(i)]->ampGain, 1 + i);
        }
    }
    EXPECT_EQ(page->currentIndex(), 3);
    // The selected card is sent again with the board's values: slot 3 has gain 1 + 3 = 4.
    EXPECT_EQ(TavrixPresetValues::lastApplied->ampGain, 4);
    // A board's bank id is its own id behind "song:", which keeps it apart from the factory banks
    // in the picker.
    EXPECT_EQ(page->currentBank().id, QStringLiteral("song:77"));
    EXPECT_EQ(page->currentBank().type, TavrixBankType::user);
    EXPECT_EQ(page->bankName(), QStringLiteral("Minha Música"));
    EXPECT_EQ(page->messageBar()->text(), QStringLiteral("Música \"Minha Música\" carregada no Live"));
}

TEST_F(LiveSongsTest, APageOpenedOnABoardLoadsTheBankThenTheBoardUnderItsShowBanner) {
    auto b = std::make_shared<TavrixSongBoard>(board("5", "Abertura"));
    // Built without open(), which would wait for the start-up and hide whether the banner is there
    // from the beginning.
    pages.push_back(std::make_unique<LiveDeckScreen>(*container, b, 9, QStringLiteral("Show de sábado"),
                                                     QDateTime(QDate(2026, 12, 19), QTime(21, 0))));
    LiveDeckScreen* page = pages.back().get();
    // The banner is there from the first build, before the start-up has finished.
    auto* showName = page->findChild<QLabel*>(QStringLiteral("liveShowName"));
    ASSERT_NE(showName, nullptr);
    EXPECT_EQ(showName->text(), QStringLiteral("Show de sábado"));
    ASSERT_NE(page->setlistButton(), nullptr);
    EXPECT_EQ(page->setlistButton()->text(), QStringLiteral("SETLIST"));
    settle();
    ASSERT_TRUE(page->startUpFinished());
    // The recorder was cleared in SetUp, before the page existed, so this covers the whole
    // start-up.
    EXPECT_EQ(count("enqueue 11 0 0"), 2u);  // the current card: once for the bank, once for the board
    EXPECT_EQ(page->bankName(), QStringLiteral("Abertura"));
    EXPECT_EQ(names(*page)[0], "Abertura slot 0");
    // The board is loaded last, so its message replaces the bank's.
    EXPECT_EQ(page->messageBar()->text(), QStringLiteral("Música \"Abertura\" carregada no Live"));
}

TEST_F(LiveSongsTest, ThePickerMarksOnlyTheCurrentBankOrSongAndATapLoadsIt) {
    LiveDeckScreen* page = open();
    QDialog* sheet = openPicker(page);
    ASSERT_NE(sheet, nullptr);
    EXPECT_NE(sheet->findChild<QLabel*>(QStringLiteral("bankPickerEmpty")), nullptr);
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("bankPickerEmpty"))->text(),
              QStringLiteral("Nenhuma musica/bank salvo ainda."));
    // A fresh page is on the first factory bank, so that row alone is marked.
    EXPECT_THAT(marks(content(sheet)->factoryRows()), ::testing::ElementsAre(true, false, false));
    sheet->close();
    spinEventLoop();

    // Saved after the first sheet has closed: the next one must read the list again and not show
    // the empty state it had before.
    saveBoards({board("a", "Primeira"), board("b", "Segunda")});
    sheet = openPicker(page);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("bankPickerEmpty")), nullptr);
    ASSERT_EQ(content(sheet)->songRows().size(), 2u);
    EXPECT_EQ(content(sheet)->songRows()[1]->name(), QStringLiteral("Segunda"));
    emit content(sheet)->songRows()[1]->tapped();
    spinEventLoop();
    EXPECT_EQ(page->currentBank().id, QStringLiteral("song:b"));

    sheet = openPicker(page);
    ASSERT_NE(sheet, nullptr);
    // With a song loaded no factory row may stay marked, even though the cards were first filled
    // from a factory bank.
    EXPECT_THAT(marks(content(sheet)->factoryRows()), ::testing::ElementsAre(false, false, false));
    EXPECT_THAT(marks(content(sheet)->songRows()), ::testing::ElementsAre(false, true));
    emit content(sheet)->factoryRows()[2]->tapped();
    spinEventLoop();
    EXPECT_EQ(page->bankName(), QStringLiteral("BANK 3 TAVRIX"));
    EXPECT_EQ(page->messageBar()->text(), QStringLiteral("BANK 3 TAVRIX carregado no Live"));
}

// Write-backs change the shared factory presets, while the page's bankContents keep their own
// values. Tapping the current bank must therefore load it again and not be skipped as already
// selected.
TEST_F(LiveSongsTest, ReloadingTheCurrentBankDropsTheWriteBacks) {
    LiveDeckScreen* page = open();
    tap(page, 2);
    page->setGuitar(TavrixGuitarSettings{3, 2, 6.5, 4.0, false});
    Rack80State::on = true;
    page->onRack80PanelChanged();
    page->phaser()->toggle();
    // Proves that the write-back took place. Without it the final comparison would also pass if
    // nothing had ever been changed.
    ASSERT_EQ(tavrixFactoryPresets()[2]->guitarModel, 3);
    QDialog* sheet = openPicker(page);
    ASSERT_NE(sheet, nullptr);
    emit content(sheet)->factoryRows()[0]->tapped();
    spinEventLoop();
    EXPECT_EQ(fields(*tavrixFactoryPresets()[2]), fields(*page->bankContents()[0].presets[2]));
}

TEST_F(LiveSongsTest, ClosingThePageBeforeTheBoardsAreReadShowsNoSheet) {
    LiveDeckScreen* page = open();
    page->openBankPicker();
    // The page is destroyed between asking for the boards and running the event loop, so the
    // answer arrives with no page left. It must be dropped without opening a sheet or touching the
    // old page.
    pages.clear();
    spinEventLoop();
    EXPECT_TRUE(pickers.empty());
}

TEST_F(LiveSongsTest, AnUnreadableBoardListShowsNoSheet) {
    LiveDeckScreen* page = open();
    // A lone brace is not valid JSON, so reading the boards fails. The user gets no sheet, and the
    // reason goes to the console log.
    store->setString(TavrixSongPresetStore::kKey, QStringLiteral("{"));
    EXPECT_EQ(openPicker(page), nullptr);
    EXPECT_THAT(logs, ::testing::Contains(::testing::HasSubstr("TAVRIX SONGS: músicas não carregadas")));
}

TEST_F(LiveSongsTest, SetlistCallsTheShowSheetAndItsPlayNowLoadsABoard) {
    // Without a show there is no banner and no button.
    LiveDeckScreen* plain = open();
    EXPECT_EQ(plain->setlistButton(), nullptr);

    const QDateTime at(QDate(2026, 12, 19), QTime(21, 0));
    // Opened while the plain page is still alive, so the two differ just in their show arguments.
    LiveDeckScreen* page = open(nullptr, 12, QStringLiteral("Show"), at);
    QTest::mouseClick(page->setlistButton(), Qt::LeftButton);
    ASSERT_EQ(sheetCalls.size(), 1u);
    EXPECT_EQ(sheetCalls[0].id, 12);
    EXPECT_EQ(sheetCalls[0].name, QStringLiteral("Show"));
    EXPECT_EQ(sheetCalls[0].at, at);
    // Checked first, because calling an empty std::function throws.
    ASSERT_TRUE(static_cast<bool>(playNow));
    // Runs the callback the page handed to the sheet, which must load the board into that page.
    playNow(board("s1", "Do Show"));
    EXPECT_EQ(page->bankName(), QStringLiteral("Do Show"));
}

TEST_F(LiveSongsTest, WriteBacksLandInTheCurrentCardAndTheSharedMaps) {
    LiveDeckScreen* page = open();
    tap(page, 2);
    // The tap above sent a whole card; clearing it leaves the guitar change's messages to be
    // counted.
    recorder.reset();
    const TavrixGuitarSettings guitar{2, 4, 7.5, 6.0, false};
    page->setGuitar(guitar);
    const auto& card = *tavrixFactoryPresets()[2];
    EXPECT_EQ(card.guitarModel, 2);
    EXPECT_EQ(card.guitarPosition, 4);
    EXPECT_EQ(card.guitarVolume, 7.5);
    EXPECT_EQ(card.guitarTone, 6.0);
    EXPECT_EQ(TavrixPresetValues::currentGuitar, (TavrixCurrentGuitar{2, 4, 7.5, 6.0}));
    // The space after 10 keeps longer numbers such as 100 from matching.
    EXPECT_EQ(count("enqueue 10 "), 5u);
    // The guitar is also stored in the preferences, as five strings in field order. Whole-number
    // doubles keep their decimal, so 6.0 is written as "6.0" and not "6".
    EXPECT_EQ(store->getStringList(TavrixGuitarSettings::kKey), (QStringList{"2", "4", "7.5", "6.0", "false"}));
    EXPECT_EQ(page->guitarChip()->secondLine(), QStringLiteral("4 S-1"));

    // Leaving the card and coming back sends it again, so lastApplied now shows what the card
    // itself kept and not just what setGuitar sent.
    tap(page, 3);
    tap(page, 2);
    ASSERT_TRUE(TavrixPresetValues::lastApplied.has_value());
    EXPECT_EQ(TavrixPresetValues::lastApplied->guitarModel, 2);
    EXPECT_EQ(TavrixPresetValues::lastApplied->guitarPosition, 4);

    Rack80State::on = true;
    Rack80State::mix = 0.4;
    // The rack's state is static and was changed directly above, so the page has to be told before
    // it copies the state into the card and lights its switch.
    page->onRack80PanelChanged();
    EXPECT_EQ(card.rack80Json, Rack80State::toJson());
    EXPECT_EQ(TavrixPresetValues::lastRack80Json, Rack80State::toJson());
    EXPECT_TRUE(page->rack80Switch()->isLit());
    // Sending a card records its Dero 80 map as the last one.
    TavrixPresetValues::lastRack80Json.reset();
    // The last map was just cleared, so a value found after these taps can only come from sending
    // card 2 again.
    tap(page, 3);
    tap(page, 2);
    EXPECT_EQ(TavrixPresetValues::lastRack80Json, card.rack80Json);

    page->phaser()->toggle();
    ASSERT_TRUE(card.phaserJson.has_value());
    EXPECT_EQ(TavrixPresetValues::lastPhaserJson, card.phaserJson);
    EXPECT_TRUE(page->phaserSwitch()->isLit());
    EXPECT_EQ(page->phaserSwitch()->stateWord(), QStringLiteral("ON"));

    page->wahExp()->setWahOn(true);
    ASSERT_TRUE(card.wahJson.has_value());
    EXPECT_EQ(TavrixPresetValues::lastWahJson, card.wahJson);
    // Switching the wah on stores the expression settings along with the wah map.
    EXPECT_TRUE(card.expressionJson.has_value());
}

TEST_F(LiveSongsTest, ScreenshotOfAPageOpenedOnABoardAndAShow) {
    // The theme needs a QApplication; under a plain QCoreApplication the cast gives null and this
    // step is skipped.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) TavrixTheme::dark().apply(*app);
    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    // Saving an image does not create missing folders, so the target must exist before the first
    // grab.
    QDir().mkpath(folder);
    saveBoards({board("a", "Primeira"), board("b", "Segunda")});
    auto b = std::make_shared<TavrixSongBoard>(board("b", "Segunda"));
    pages.push_back(std::make_unique<LiveDeckScreen>(*container, b, 3, QStringLiteral("Culto de domingo"),
                                                     QDateTime(QDate(2026, 12, 20), QTime(19, 0))));
    LiveDeckScreen* page = pages.back().get();
    page->resize(1440, 820);
    // The page must really be shown here, because isVisible further down is true only when the
    // parents are visible as well.
    page->show();
    settle();
    page->setGuitar(TavrixGuitarSettings{6, 2, 8.0, 7.5, false});
    spinEventLoop();
    ASSERT_TRUE(page->grab().save(folder + QStringLiteral("/live_deck_song.png")));
    EXPECT_THAT(testing::clippedTexts(*page), ::testing::IsEmpty());
    // The same page is checked again at a smaller size, where long texts are the first to be cut.
    page->resize(1024, 640);
    spinEventLoop();
    ASSERT_TRUE(page->grab().save(folder + QStringLiteral("/live_deck_song_small.png")));
    EXPECT_THAT(testing::clippedTexts(*page), ::testing::IsEmpty());
    page->resize(1440, 820);
    spinEventLoop();
    EXPECT_EQ(page->bankName(), QStringLiteral("Segunda"));
    EXPECT_EQ(page->setlistButton()->text(), QStringLiteral("SETLIST"));
    EXPECT_EQ(page->factoryButton()->text(), QStringLiteral("FACTORY"));
    EXPECT_TRUE(page->guitarChip()->isVisible());
    EXPECT_EQ(page->guitarChip()->firstLine(), QStringLiteral("TAVRIX STRAT"));
    // Nothing cut off: the switches and the chip keep their size.
    EXPECT_EQ(page->rack80Switch()->size(), QSize(64, 64));
    EXPECT_EQ(page->phaserSwitch()->size(), QSize(64, 64));

    QDialog* picker = openPicker(page);
    ASSERT_NE(picker, nullptr);
    spinEventLoop();
    ASSERT_TRUE(picker->grab().save(folder + QStringLiteral("/bank_picker.png")));
    EXPECT_THAT(testing::clippedTexts(*picker), ::testing::IsEmpty());
    // Closed before the guitar chip is clicked, so the bank picker does not stay open over the
    // page.
    picker->close();
    spinEventLoop();
    QTest::mouseClick(page->guitarChip(), Qt::LeftButton);
    spinEventLoop();
    auto* guitarSheet = page->findChild<QDialog*>(QStringLiteral("tavrixSheet"));
    ASSERT_NE(guitarSheet, nullptr);
    ASSERT_TRUE(guitarSheet->grab().save(folder + QStringLiteral("/guitar_picker.png")));
    EXPECT_THAT(testing::clippedTexts(*guitarSheet), ::testing::IsEmpty());
    auto* guitarPicker = guitarSheet->findChild<TavrixGuitarPicker*>();
    ASSERT_NE(guitarPicker, nullptr);
    // Model 0 is captured separately, and the sheet's texts are checked for clipping again because
    // its content changes with the model.
    guitarPicker->selectModel(0);
    spinEventLoop();
    ASSERT_TRUE(guitarSheet->grab().save(folder + QStringLiteral("/guitar_picker_own.png")));
    EXPECT_THAT(testing::clippedTexts(*guitarSheet), ::testing::IsEmpty());
    guitarPicker->selectModel(5);
    // Only the width changes, which takes the gallery out of its grid layout, as checked at the
    // end.
    guitarSheet->resize(600, guitarSheet->height());
    spinEventLoop();
    ASSERT_TRUE(guitarSheet->grab().save(folder + QStringLiteral("/guitar_picker_narrow.png")));
    EXPECT_THAT(testing::clippedTexts(*guitarSheet), ::testing::IsEmpty());
    // The choice made in the sheet has already reached the page, before the sheet is closed.
    EXPECT_EQ(page->guitar().model, 5);
    // The narrower sheet still shows its content (it once went blank after a resize).
    auto* modelName = guitarPicker->findChild<QLabel*>(QStringLiteral("guitarPickerModelName"));
    ASSERT_NE(modelName, nullptr);
    EXPECT_TRUE(modelName->isVisible());
    EXPECT_EQ(modelName->text(), tavrixGuitarModelById(5).name);
    EXPECT_FALSE(guitarPicker->galleryIsGrid());
    guitarSheet->close();
    spinEventLoop();
}

}  // namespace
}  // namespace tavrix
