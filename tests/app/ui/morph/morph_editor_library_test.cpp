// The morph editor over the rig's own sources: the factory cabinets and the tone library's usable
// impulse responses of a fixture library, named through the cabinet manager.
#include "features/cabinets/domain/tavrix_cabinet_ir_catalog.h"
#include "features/morph/presentation/morph_editor_screen.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/tone_library/infrastructure/tone_library_store.h"
#include "support/recording_bridge_fixture.h"
#include "support/event_loop.h"
#include "support/open_list.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tavrix {
namespace {

// Serves as the item's id and as the stem of its file name; the cabinet choice is this id with
// "lib:" in front.
const std::string kItemId(64, 'd');

// Each test gets its own library folder and IR source. The source reads in the background, so a
// test can check the editor before the list arrives, then call waitForIdle() and check it again.
class MorphEditorLibraryTest : public testing::RecordingBridgeTest {
protected:
    void SetUp() override {
        RecordingBridgeTest::SetUp();
        // The bridge is moved out of the base fixture, so disposing of it falls to TearDown here.
        shared = std::move(bridge);
        // The folder is not created here; a test fills it before it builds the editor.
        root = dir.path() + QStringLiteral("/tavrix_library");
        irSource = std::make_shared<ToneLibraryIrSource>(root);
    }
    void TearDown() override {
        // The editor goes first, then pending library reads finish and their queued results are
        // drained, and the bridge is disposed of last, when the editor no longer uses it.
        editor.reset();
        irSource->waitForIdle();
        testing::spinEventLoop();
        if (shared) shared->dispose();
        RecordingBridgeTest::TearDown();
    }
    void writeLibrary(const std::string& name = "Caixa do Estúdio") {
        ToneLibraryStore store(root);
        ASSERT_TRUE(QDir().mkpath(store.converted()));
        ToneLibraryItem item;
        item.id = kItemId;
        item.kind = ToneFileKind::impulseResponse;
        item.displayName = name;
        item.storedFileName = kItemId + ".wav";
        item.analysis.kind = item.kind;
        item.analysis.verification = ToneVerificationLevel::structure;
        ToneIrConversion conversion;
        conversion.fileName = kItemId + ".wav";
        conversion.sha256 = std::string(64, '0');
        item.conversion = conversion;
        QFile copy(store.convertedFile(QString::fromStdString(conversion.fileName)));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        // The converted file stays empty: these tests look at names, ids and row counts, not at
        // samples.
        copy.close();
        // The index is written after the file it refers to exists.
        store.saveIndex({item});
    }

    QTemporaryDir dir;
    std::shared_ptr<ToneLibraryIrSource> irSource;
    QString root;
    std::shared_ptr<TavrixEngineBridge> shared;
    std::unique_ptr<MorphEditorScreen> editor;
};

TEST_F(MorphEditorLibraryTest, CabinetChoicesNameTheLibrarysImpulseResponses) {
    writeLibrary();
    TavrixPresetFields a;
    a.cabinetIrId = QStringLiteral("tavrix_mesa_bal");
    TavrixMorphSettings current = TavrixMorphSettings::fromA(TavrixPresetValues(QStringLiteral("a"), a));
    const QString gone = QStringLiteral("lib:") + QString(64, QLatin1Char('e'));  // no longer in the library
    // A and B now name different cabinets, and B's is in neither the factory catalogue nor the
    // library written above.
    current.b.cabinetIrId = gone;
    editor = std::make_unique<MorphEditorScreen>(shared, QStringLiteral("CLEAN"), QColor(0x2E, 0xD6, 0xC9),
                                                 TavrixPresetValues(QStringLiteral("a"), a), current,
                                                 TavrixGuitarSettings{}, TavrixMorphEditorActions{},
                                                 TavrixMorphEditorSources::rig(irSource));
    auto* cabinets = editor->findChild<QComboBox*>(QStringLiteral("morphCabinetChoice"));
    ASSERT_NE(cabinets, nullptr);
    const int factory = static_cast<int>(tavrixCabinetIrCatalog().size());
    // One row for "same as A", the factory cabinets, and one for B's own cabinet, which keeps a
    // row although no list contains it.
    EXPECT_EQ(cabinets->count(), 1 + factory + 1);  // the library's list has not arrived yet

    irSource->waitForIdle();
    const QString listed = QStringLiteral("lib:") + QString::fromStdString(kItemId);
    // The library's item has added one row, between the factory cabinets and B's missing one.
    ASSERT_EQ(cabinets->count(), 1 + factory + 2);
    EXPECT_EQ(cabinets->itemText(0), QStringLiteral("IGUAL AO A"));
    EXPECT_EQ(cabinets->itemText(1), QStringLiteral("TAVRIX DEFAULT"));
    // Row 0 is "same as A", so row 13 is the catalogue's thirteenth entry. This check and the one
    // above it depend on the catalogue's order.
    EXPECT_EQ(cabinets->itemText(13), QStringLiteral("TAVRIX MESA BAL"));
    EXPECT_EQ(editor->cabinetChoices().at(static_cast<size_t>(1 + factory)), listed);
    EXPECT_EQ(cabinets->itemText(1 + factory), QStringLiteral("Caixa do Estúdio"));
    EXPECT_EQ(editor->cabinetChoices().back(), gone);
    // With no library item behind the id there is no name to show, so the row carries the general
    // library label and stays selected.
    EXPECT_EQ(cabinets->itemText(2 + factory), QStringLiteral("MINHA BIBLIOTECA"));
    EXPECT_EQ(cabinets->currentText(), QStringLiteral("MINHA BIBLIOTECA"));
}

// A library cabinet with a 120-letter name: "Gabinete em B" opens its list inside a 1024 × 680
// window, the name cut there and whole in its row's tool tip.
TEST_F(MorphEditorLibraryTest, TheCabinetListOpensInsideTheWindow) {
    // 6 characters with the space, plus 114, make the 120.
    const QString name = QStringLiteral("Caixa ") + QString(114, QLatin1Char('W'));
    writeLibrary(name.toStdString());
    TavrixPresetFields a;
    a.cabinetIrId = QStringLiteral("tavrix_mesa_bal");
    editor = std::make_unique<MorphEditorScreen>(shared, QStringLiteral("CLEAN"), QColor(0x2E, 0xD6, 0xC9),
                                                 TavrixPresetValues(QStringLiteral("a"), a),
                                                 TavrixMorphSettings::fromA(TavrixPresetValues(QStringLiteral("a"), a)),
                                                 TavrixGuitarSettings{}, TavrixMorphEditorActions{},
                                                 TavrixMorphEditorSources::rig(irSource));
    // The library row has to be in the list before the popup opens, or findText below would not
    // find it.
    irSource->waitForIdle();
    editor->resize(1024, 680);
    testing::placeAwayFromScreenCorner(*editor);
    editor->show();
    testing::spinEventLoop();
    auto* cabinets = editor->findChild<QComboBox*>(QStringLiteral("morphCabinetChoice"));
    ASSERT_NE(cabinets, nullptr);
    // The search matches the full name, so the item's text is whole and the cut happens when the
    // row is painted.
    const int row = cabinets->findText(name);
    ASSERT_GE(row, 0);

    cabinets->showPopup();
    testing::spinEventLoop();
    ASSERT_TRUE(cabinets->view()->isVisible());
    const QRect list = testing::openListArea(*cabinets);
    EXPECT_TRUE(testing::windowArea(*editor).contains(list)) << list.x() << "," << list.y() << " " << list.width();
    EXPECT_EQ(cabinets->itemData(row, Qt::ToolTipRole).toString(), name);
    // The popup is a window of its own, so it is closed before TearDown destroys the editor.
    cabinets->hidePopup();
}

TEST_F(MorphEditorLibraryTest, ACabinetOfAnUnreadableLibrarySaysTheLibraryCouldNotBeRead) {
    ASSERT_TRUE(QDir().mkpath(root));
    // The index and its backup are both given text that does not parse as JSON, so neither can
    // supply the items.
    for (const char* name : {"/library.json", "/library.json.bak"}) {
        QFile file(root + QString::fromLatin1(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{ not json");
    }
    TavrixPresetFields a;
    a.cabinetIrId = QStringLiteral("tavrix_mesa_bal");
    TavrixMorphSettings current = TavrixMorphSettings::fromA(TavrixPresetValues(QStringLiteral("a"), a));
    current.b.cabinetIrId = QStringLiteral("lib:") + QString::fromStdString(kItemId);
    editor = std::make_unique<MorphEditorScreen>(shared, QStringLiteral("CLEAN"), QColor(0x2E, 0xD6, 0xC9),
                                                 TavrixPresetValues(QStringLiteral("a"), a), current,
                                                 TavrixGuitarSettings{}, TavrixMorphEditorActions{},
                                                 TavrixMorphEditorSources::rig(irSource));
    auto* cabinets = editor->findChild<QComboBox*>(QStringLiteral("morphCabinetChoice"));
    ASSERT_NE(cabinets, nullptr);
    EXPECT_EQ(cabinets->currentText(), QStringLiteral("MINHA BIBLIOTECA"));  // not read yet

    irSource->waitForIdle();
    const int factory = static_cast<int>(tavrixCabinetIrCatalog().size());
    // A failed read adds no library rows: "same as A", the factory cabinets and B's own id remain.
    ASSERT_EQ(cabinets->count(), 1 + factory + 1);
    // The same selected row changes its label once the read has failed, which sets an unreadable
    // library apart from an item that is merely absent.
    EXPECT_EQ(cabinets->currentText(), QStringLiteral("MINHA BIBLIOTECA (não foi possível ler a biblioteca)"));
}

}  // namespace
}  // namespace tavrix
