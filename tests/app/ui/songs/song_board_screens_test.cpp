// The song board list, its editor and the base preset picker over a temporary preference file.
#include "core/router/app_router.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/rig_setup/application/live_setup_request.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"
#include "features/songs/presentation/song_base_preset_picker.h"
#include "features/songs/presentation/song_board_editor_screen.h"
#include "features/songs/presentation/song_preset_screen.h"
#include "support/accessible_rows.h"
#include "support/clipped_text.h"
#include "ui/songs/song_screen_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cstdio>

namespace tavrix {
namespace {

using song_ui_test::waitUntil;

// Drives the song board list, the board editor and the preset picker as real widgets, then checks
// both what they show and what a fresh store reads back from the same preferences. Tests that need
// boards save them first and open the list afterwards, since the page loads its rows from that
// store. Clicks and dialog answers take effect through the event loop, so the helpers and tests
// spin it, and wait for the vault or a condition where a write or a page change takes longer.
// Shared preset values are reset around a test, because one test edits a factory card in place.
class SongBoardScreensTest : public song_ui_test::SongScreenFixture {
protected:
    SongBoardScreensTest() { TavrixPresetValues::resetSharedState(); }
    ~SongBoardScreensTest() override { TavrixPresetValues::resetSharedState(); }
    SongPresetScreen* open() {
        host = std::make_unique<QWidget>();
        host->resize(1440, 900);
        // The callback stands in for loading a board into Live: it records the board's name, so a
        // test can tell which boards were applied and in what order. It captures the fixture,
        // which outlives the page.
        list = new SongPresetScreen(container, nullptr, TavrixCabinetIrManager({prefs, {}}), [this](const TavrixSongBoard& board) {
            applied.push_back(board.songName);
        }, host.get());
        list->resize(1440, 900);
        host->show();
        // Lets the page finish its first load; the first test expects loading() to be false as
        // soon as this helper returns.
        testing::spinEventLoop();
        return list;
    }
    // The editor over "Hino": a factory preset in slot 1, one of the player's in slot 5.
    SongBoardEditorScreen* openHino() {
        // Slot indexes start at 0 while the interface counts from 1, so songSlots[0] and
        // songSlots[4] are shown as slots 1 and 5.
        TavrixSongBoard board{QStringLiteral("9"), QStringLiteral("Hino"), {}};
        board.songSlots[0] = slotNamed("TAVRIX DRIVE PRO", TavrixSongPresetBaseSource::factory);
        board.songSlots[4] = slotNamed("Meu Lead", TavrixSongPresetBaseSource::myPreset);
        // Saved before the list opens so that the stored board and the one handed to the editor
        // agree.
        TavrixSongPresetStore(prefs, vault).saveAll({board});
        open();
        SongBoardEditorScreen* editor = list->openEditor(board);
        testing::spinEventLoop();
        return editor;
    }
    // Answers the name dialog that `createNew` opened: a text and CONTINUAR, or CANCELAR.
    void answerName(QDialog* dialog, std::optional<QString> text, bool withEnter = false) {
        // A failed ASSERT leaves this helper alone, and the calling test carries on after it. It
        // also requires the helper to return void.
        ASSERT_NE(dialog, nullptr);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("songNameField"));
        EXPECT_EQ(field->placeholderText(), QStringLiteral("Nome da música (ex.: Sweet Child O' Mine)"));
        // No value at all presses CANCELAR, and withEnter is then ignored. An empty or blank
        // string still counts as an answer and goes through CONTINUAR, which is how the refusal of
        // blank names gets tested.
        if (!text) {
            dialog->findChild<QPushButton*>(QStringLiteral("songNameCancel"))->click();
        } else if (withEnter) {
            field->setText(*text);
            QTest::keyClick(field, Qt::Key_Return);
        } else {
            field->setText(*text);
            dialog->findChild<QPushButton*>(QStringLiteral("songNameContinue"))->click();
        }
        // The order matters: events run first so the answer can start its save, then the vault
        // finishes its work, then events run again for anything posted on completion.
        testing::spinEventLoop();
        vault->waitForIdle();
        testing::spinEventLoop();
    }
    // Finds the editor that createNew opened by itself, where the test holds no pointer to it.
    // Hidden editors are passed over, and null is a normal result meaning none is showing. Call
    // open() first, because the search starts at host.
    SongBoardEditorScreen* openedEditor() {
        for (SongBoardEditorScreen* editor : host->findChildren<SongBoardEditorScreen*>()) {
            if (editor->isVisible()) return editor;
        }
        return nullptr;
    }
    // Builds a filled slot without touching any preset store. The id is made from the name, so
    // "Meu Lead" gets "id-Meu Lead", and the values stay at their defaults.
    static TavrixSongSlot slotNamed(const char* name, TavrixSongPresetBaseSource source) {
        TavrixSongSlot slot;
        slot.baseSource = source;
        slot.basePresetId = QStringLiteral("id-") + QString::fromUtf8(name);
        slot.basePresetName = QString::fromUtf8(name);
        return slot;
    }
    // The picker's row labels, top to bottom.
    static QStringList pickerLabels(QDialog* sheet) {
        // Qt returns the rows in child order, which the tests rely on when they pick a row by
        // index. The labels come from the accessible names, not from the button text.
        QStringList out;
        for (QPushButton* row : sheet->findChildren<QPushButton*>(QStringLiteral("basePresetRow"))) out << row->accessibleName();
        return out;
    }

    // As a member of the derived fixture, host and the pages under it are destroyed before the
    // base fixture's members, and after the destructor body above has reset the shared values.
    std::unique_ptr<QWidget> host;
    SongPresetScreen* list = nullptr;
    std::vector<QString> applied;
};

TEST_F(SongBoardScreensTest, ANameIsAskedAndOnlyANonBlankOneMakesABoard) {
    SongPresetScreen* page = open();
    EXPECT_FALSE(page->loading());
    // isVisibleTo asks whether the label would show if the page did, so the check does not depend
    // on the state of the window itself.
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("songBoardsEmpty"))->isVisibleTo(page));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("songBoardsHelp"))->text(),
              QString::fromUtf8("Toque em \"NOVA MÚSICA\", escolha um preset (Factory ou My\nPresets) pra cada card e "
                                "depois toque na música pra\ncarregar todos de uma vez no Live."));
    // Three refusals: a cancelled dialog, an empty text and three blanks. None of them may leave a
    // board in the store or open an editor.
    for (const std::optional<QString>& answer : {std::optional<QString>(), std::optional<QString>(QString()),
                                                 std::optional<QString>(QStringLiteral("   "))}) {
        answerName(page->createNew(), answer);
        EXPECT_TRUE(TavrixSongPresetStore(prefs).loadAll().empty());
        EXPECT_EQ(openedEditor(), nullptr);
    }
    // A name with blanks around it is trimmed; Enter answers like CONTINUAR; the editor opens empty.
    answerName(page->createNew(), QStringLiteral("  Sweet Child O' Mine "), true);
    const auto stored = TavrixSongPresetStore(prefs).loadAll();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].songName, QStringLiteral("Sweet Child O' Mine"));
    // The bound is 1.7e15, so an id counted in milliseconds, about 1.7e12, would fail. So would
    // text that is no number, because toLongLong then gives 0.
    EXPECT_GT(stored[0].id.toLongLong(), 1700000000000000LL);  // microseconds since the epoch
    ASSERT_TRUE(waitUntil([&] { return openedEditor() != nullptr; }));
    SongBoardEditorScreen* editor = openedEditor();
    for (int i = 0; i < TavrixSongBoard::kSlotCount; ++i) {
        EXPECT_EQ(editor->slotRow(i)->findChild<QPushButton*>(QStringLiteral("songSlotMain"))->text(),
                  QString::fromUtf8("Vazio — toque pra escolher"));
    }
    editor->findChild<QToolButton*>(QStringLiteral("tavrixBackArrow"))->click();
    testing::spinEventLoop();
    // The list refreshes some time after the editor closes, so the new row is waited for before
    // its text is read.
    ASSERT_TRUE(waitUntil([&] { return page->boardRows().size() == 1; }));
    EXPECT_THAT(page->boardRows().at(0)->text().toStdString(),
                ::testing::HasSubstr("0/8 presets definidos — toque pra carregar no Live"));
}

TEST_F(SongBoardScreensTest, RowsApplyAndCloseOrAreDeletedAtOnce) {
    TavrixSongBoard one{QStringLiteral("1"), QStringLiteral("Hino"), {}};
    // Two filled slots out of eight give the "2/8" that the row must show.
    one.songSlots[0] = slotNamed("A", TavrixSongPresetBaseSource::factory);
    one.songSlots[4] = slotNamed("B", TavrixSongPresetBaseSource::myPreset);
    TavrixSongBoard two{QStringLiteral("2"), QStringLiteral("Baile"), {}};
    TavrixSongPresetStore(prefs, vault).saveAll({one, two});
    SongPresetScreen* page = open();
    ASSERT_EQ(page->boardRows().size(), 2);
    EXPECT_THAT(page->boardRows().at(0)->text().toStdString(), ::testing::HasSubstr("2/8 presets definidos"));
    // A screen reader gets the row in two parts, the song as its name and the count line as its
    // description, where the button's text holds both together.
    EXPECT_THAT(testing::accessibleNodes(page),
                ::testing::Contains(testing::AccessibleNode{QStringLiteral("Hino"),
                                                            QString::fromUtf8("2/8 presets definidos — toque pra carregar no Live")}));
    EXPECT_EQ(page->findChildren<QToolButton*>(QStringLiteral("songBoardEdit")).at(0)->toolTip(), QStringLiteral("Editar slots"));

    // Index 1 is "Baile", the second board saved. No dialog is answered here: the click alone must
    // remove the row and the stored board.
    page->findChildren<QToolButton*>(QStringLiteral("songBoardDelete")).at(1)->click();
    testing::spinEventLoop();
    ASSERT_EQ(page->boardRows().size(), 1);
    EXPECT_EQ(TavrixSongPresetStore(prefs).loadAll().size(), 1u);

    // Applying a board closes the page, which may delete it. The guard turns null in that case, so
    // the last check accepts either a deleted page or a hidden one and never touches a dangling
    // pointer.
    QPointer<SongPresetScreen> guard(page);
    page->boardRows().at(0)->click();
    // Checked before the event loop runs again, so the callback has to fire within the click
    // itself.
    EXPECT_THAT(applied, ::testing::ElementsAre("Hino"));
    testing::spinEventLoop();
    EXPECT_TRUE(guard.isNull() || !guard->isVisible());
}

TEST_F(SongBoardScreensTest, SlotsAreAssignedReplacedClearedAndStoredAtOnce) {
    TavrixUserPreset mine{QStringLiteral("u1"), QStringLiteral("Meu Lead"), TavrixPresetValues(QStringLiteral("u1")), std::nullopt};
    mine.values.cabinetIrId = QStringLiteral("cab_own");
    TavrixUserPresetStore(prefs, vault).save(mine.name, mine.values, std::nullopt);
    // The preset must be stored before the picker opens, or its row at index 8 would not be there.
    vault->waitForIdle();
    const TavrixSongBoard board{QStringLiteral("9"), QStringLiteral("Hino"), {}};
    TavrixSongPresetStore(prefs, vault).saveAll({board});
    open();
    SongBoardEditorScreen* editor = list->openEditor(board);
    testing::spinEventLoop();

    // Assign a factory card to slot 2: its fixed label, the card's id and its values as they are now.
    tavrixFactoryPresets().at(1)->inputGainDb = 0.61;
    // The sheet comes back while it is still open, so the test can press its rows. A QPointer is
    // used because the dialog may be deleted once it is answered.
    QPointer<QDialog> sheet = editor->assignSlot(1);
    ASSERT_TRUE(sheet);
    // The eight factory rows come first, at indexes 0 to 7, so the player's first preset is row 8.
    EXPECT_EQ(pickerLabels(sheet).mid(0, 8), QStringList(songFactoryPickerLabels().begin(), songFactoryPickerLabels().end()));
    EXPECT_EQ(pickerLabels(sheet).at(8), QStringLiteral("Meu Lead"));
    sheet->findChildren<QPushButton*>(QStringLiteral("basePresetRow")).at(1)->click();
    testing::spinEventLoop();
    ASSERT_TRUE(editor->workingSlots()[1].has_value());
    EXPECT_EQ(editor->workingSlots()[1]->basePresetName, QStringLiteral("TAVRIX ROCK STAGE"));
    EXPECT_EQ(editor->workingSlots()[1]->basePresetId, tavrixFactoryPresets().at(1)->id());
    // The 0.61 written to the card above must turn up in the slot, which shows that the values
    // were read from the card when it was chosen.
    EXPECT_DOUBLE_EQ(editor->workingSlots()[1]->values.inputGainDb, 0.61);
    // Compares the whole slot with a fresh read of the store, with no save button pressed in
    // between.
    EXPECT_EQ(TavrixSongPresetStore(prefs).loadAll().at(0).songSlots[1], editor->workingSlots()[1]);
    EXPECT_EQ(editor->slotRow(1)->findChild<QPushButton*>(QStringLiteral("songSlotMain"))->text(),
              QStringLiteral("TAVRIX ROCK STAGE\nFactory Preset"));

    // Replace it with MY PRESETS' entry; a dismissed picker changes nothing.
    sheet = editor->assignSlot(1);
    sheet->findChildren<QPushButton*>(QStringLiteral("basePresetRow")).at(8)->click();
    testing::spinEventLoop();
    EXPECT_EQ(editor->workingSlots()[1]->baseSource, TavrixSongPresetBaseSource::myPreset);
    EXPECT_EQ(editor->workingSlots()[1]->basePresetName, QStringLiteral("Meu Lead"));
    sheet = editor->assignSlot(1);
    sheet->reject();
    testing::spinEventLoop();
    EXPECT_EQ(editor->workingSlots()[1]->basePresetName, QStringLiteral("Meu Lead"));

    // Clearing must empty both the editor's working copy and the stored board.
    editor->slotRow(1)->findChild<QToolButton*>(QStringLiteral("songSlotClear"))->click();
    testing::spinEventLoop();
    EXPECT_FALSE(editor->workingSlots()[1].has_value());
    EXPECT_FALSE(TavrixSongPresetStore(prefs).loadAll().at(0).songSlots[1].has_value());
}

// A screen reader hears a slot's number and preset, and the line under it ("Factory Preset").
TEST_F(SongBoardScreensTest, ASlotReadsItsPresetAndTheLineUnderIt) {
    SongBoardEditorScreen* editor = openHino();
    const struct {
        int slot;
        const char* name;
        const char* description;
    } cases[] = {
        {0, "1, TAVRIX DRIVE PRO", "Factory Preset"},
        {4, "5, Meu Lead", "My Preset"},
        {1, "2, Vazio — toque pra escolher", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        auto* main = editor->slotRow(c.slot)->findChild<QPushButton*>(QStringLiteral("songSlotMain"));
        ASSERT_NE(main, nullptr);
        // Asks for the interface that assistive tools use, so the test checks what is announced
        // and not just the button's text.
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(main);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->role(), QAccessible::Button);
        // The spoken number is the index plus one: index 4 reads "5, Meu Lead". An empty slot
        // reads its prompt as the name and has an empty description.
        EXPECT_EQ(read->text(QAccessible::Name), QString::fromUtf8(c.name));
        EXPECT_EQ(read->text(QAccessible::Description), QString::fromUtf8(c.description));
    }
}

// A row's tune and clear buttons read their slot's number (the rows' buttons would all read alike);
// their tool tips stay as shown, and "Limpar slot 5" clears slot 5 alone.
TEST_F(SongBoardScreensTest, ASlotsButtonsAreNamedByTheirSlot) {
    SongBoardEditorScreen* editor = openHino();
    const struct {
        int slot;
        const char* button;
        const char* name;
        const char* tip;
    } cases[] = {
        {0, "songSlotTune", "Ajustar parâmetros do slot 1", "Ajustar parâmetros"},
        {0, "songSlotClear", "Limpar slot 1", "Limpar slot"},
        {4, "songSlotTune", "Ajustar parâmetros do slot 5", "Ajustar parâmetros"},
        {4, "songSlotClear", "Limpar slot 5", "Limpar slot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* button = editor->slotRow(c.slot)->findChild<QToolButton*>(QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->toolTip(), QString::fromUtf8(c.tip));
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->role(), QAccessible::Button);
        EXPECT_EQ(read->text(QAccessible::Name), QString::fromUtf8(c.name));
    }
    // Presses the button through its accessible action instead of click(), so the route a screen
    // reader takes is covered too.
    QAccessible::queryAccessibleInterface(editor->slotRow(4)->findChild<QToolButton*>(QStringLiteral("songSlotClear")))
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    testing::spinEventLoop();
    EXPECT_TRUE(editor->workingSlots()[0].has_value());
    EXPECT_FALSE(editor->workingSlots()[4].has_value());
}

TEST_F(SongBoardScreensTest, FineTuningPassesTheSlotsLabelAndStoresTheTunedValues) {
    TavrixSongBoard board{QStringLiteral("9"), QStringLiteral("Hino"), {}};
    board.songSlots[2] = slotNamed("Base", TavrixSongPresetBaseSource::factory);
    TavrixSongPresetStore(prefs, vault).saveAll({board});
    // The rig setup editor is another room's page: the board editor pushes it by path.
    std::optional<LiveSetupRequest> opened;
    const auto router = container.read(appRouterProvider);
    // Captures the request in place of a real page. The pointer form of any_cast gives null for
    // another type, so a wrong payload leaves opened empty and fails the assertion below instead
    // of throwing.
    router->addPushedPage(QStringLiteral("/live-setup"), [&](const std::any& extra) -> QWidget* {
        if (const auto* request = std::any_cast<LiveSetupRequest>(&extra)) opened = *request;
        return nullptr;
    });
    open();
    SongBoardEditorScreen* editor = list->openEditor(board);
    editor->fineTuneSlot(0);  // empty: nothing opens
    EXPECT_FALSE(opened.has_value());
    editor->slotRow(2)->findChild<QToolButton*>(QStringLiteral("songSlotTune"))->click();
    ASSERT_TRUE(opened.has_value());
    // The label joins the song name with the slot number counted from 1, so index 2 becomes "slot
    // 3".
    EXPECT_EQ(opened->songContextLabel, QString::fromUtf8("Hino — slot 3"));
    EXPECT_EQ(opened->presetName, QStringLiteral("Base"));
    // fromRgba keeps the alpha byte and the expected colour is opaque, so the accent must carry
    // full alpha as well as the right red, green and blue.
    EXPECT_EQ(QColor::fromRgba(opened->accentArgb), QColor(0x2B, 0xD9, 0x91));
    // Compares addresses, not contents: the tuner edits the editor's record directly. The pointer
    // is good for as long as that slot stays filled.
    EXPECT_EQ(opened->values, &editor->workingSlots()[2]->values);  // the slot's own record
    opened->values->inputGainDb = 0.33;
    bool stored = false;
    // Saving reports back through the callback, so the store is read after stored turns true. The
    // tuned gain must be there and the preset's name unchanged.
    opened->saveToSong(*opened->values, [&] { stored = true; });
    ASSERT_TRUE(waitUntil([&] { return stored; }));
    EXPECT_DOUBLE_EQ(TavrixSongPresetStore(prefs).loadAll().at(0).songSlots[2]->values.inputGainDb, 0.33);
    EXPECT_EQ(TavrixSongPresetStore(prefs).loadAll().at(0).songSlots[2]->basePresetName, QStringLiteral("Base"));
}

TEST_F(SongBoardScreensTest, PickerWithoutMyPresetsAndACabinetOnlyWhenTheEntryHasOne) {
    open();
    std::optional<BasePresetChoice> chosen;
    // With an empty last argument the picker has its eight factory rows and a note in place of the
    // player's presets.
    QPointer<QDialog> sheet = showBasePresetPicker(list, [&](std::optional<BasePresetChoice> c) { chosen = std::move(c); }, {});
    EXPECT_EQ(pickerLabels(sheet).size(), 8);
    auto* none = sheet->findChild<QLabel*>(QStringLiteral("basePresetNone"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), QStringLiteral("Nenhum My Preset salvo ainda."));
    // Three quarters of the host's height, with the fraction cut off: a host 900 high gives 675.
    EXPECT_EQ(sheet->height(), static_cast<int>(host->height() * 0.75));
    sheet->reject();
    testing::spinEventLoop();
    // A dismissal may call back with no value or not call at all; chosen stays empty both ways.
    EXPECT_FALSE(chosen.has_value());

    TavrixUserPreset without{QStringLiteral("u"), QStringLiteral("Sem cab"), TavrixPresetValues(QStringLiteral("u")), std::nullopt};
    without.values.cabinetIrId = QStringLiteral("its_own");
    // With no cabinet on the entry itself, the one inside its values is kept. Once the entry has
    // its own, as below, that one wins.
    EXPECT_EQ(songMyPresetValues(without).cabinetIrId, QStringLiteral("its_own"));
    TavrixUserPreset with = without;
    with.cabinetIrId = QStringLiteral("entry_cab");
    EXPECT_EQ(songMyPresetValues(with).cabinetIrId, QStringLiteral("entry_cab"));
}

}  // namespace
}  // namespace tavrix
