// The rig setup editor's amp, drive and cabinet selectors and its input calibration, with the
// picker sheets answered by the test.
#include "live_setup_fixture.h"

#include "features/cabinets/domain/tavrix_cabinet_ir_catalog.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace tavrix {
namespace {

using testing::LiveSetupTest;
using testing::spinEventLoop;
using N = TavrixNodeId;

const QString kLibraryId = QStringLiteral("lib:") + QString(64, QLatin1Char('b'));

class LiveSetupSelectorsTest : public LiveSetupTest {
protected:
    QString shown(const char* objectName) const { return page->findChild<QLabel*>(QString::fromLatin1(objectName))->text(); }
};

TEST_F(LiveSetupSelectorsTest, BuiltInModelAlreadyNamedWhileALibraryModelPlaysClearsItAndApplies) {
    values.namModel = TavrixNamModelId::plexi;
    values.namUserId = kLibraryId;
    LiveSetupScreen& setup = open();
    // The catalogue has no such model now.
    EXPECT_EQ(setup.ampDisplayName(), QStringLiteral("TAVRIX PLEXI (NAM da biblioteca indisponível)"));
    EXPECT_EQ(shown("setupAmpSelectorName"), setup.ampDisplayName());
    setup.findChild<QPushButton*>(QStringLiteral("setupAmpSelector"))->click();
    ASSERT_TRUE(namAnswer);
    namAnswer(NamModelPick{TavrixNamModelId::plexi});
    EXPECT_FALSE(values.namUserId.has_value());
    EXPECT_EQ(sentStartingWith("select_nam_model"), (std::vector<std::string>{"select_nam_model 19"}));
    EXPECT_EQ(setup.messageText(), QStringLiteral("Amplificador carregado."));
    EXPECT_EQ(shown("setupAmpSelectorName"), QStringLiteral("TAVRIX PLEXI"));
    // The same model again, with no library model: nothing.
    clearSent();
    setup.openNamModelPicker();
    namAnswer(NamModelPick{TavrixNamModelId::plexi});
    namAnswer(std::nullopt);
    EXPECT_TRUE(sent().empty());
}

TEST_F(LiveSetupSelectorsTest, LibraryModelAnswersAreLoadedAndAFailureKeepsTheId) {
    libraryNams = {LibraryNamEntry{kLibraryId, QStringLiteral("Meu Amp"), QStringLiteral("/x.nam"), true}};
    const struct {
        bool failed;
        const char* message;
    } cases[] = {
        {true, "Este NAM não carregou no motor. O amp de fábrica do preset continua tocando."},
        {false, "Amplificador da biblioteca carregado."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failed);
        values = TavrixPresetValues(QStringLiteral("clean"));
        open();
        recorder.setNamUserModelFailed(c.failed);
        page->openNamModelPicker();
        EXPECT_EQ(sheetNams, libraryNams);
        namAnswer(NamModelPick{kLibraryId});
        EXPECT_EQ(values.namUserId, std::optional<QString>(kLibraryId));
        EXPECT_EQ(values.namModel, TavrixNamModelId::lstm);  // the fallback stays
        EXPECT_EQ(page->messageText(), QString::fromUtf8(c.message));
        const auto calls = sent();
        EXPECT_EQ(calls.front(), "select_nam_model 0");  // the whole preset
        EXPECT_EQ(calls.back(), "nam_user_model_failed");
        // The same library model again is sent again: the engine does not hold it (it refused
        // it, or the catalogue had no file for it).
        clearSent();
        page->selectLibraryNam(kLibraryId);
        const auto again = sent();
        ASSERT_FALSE(again.empty());
        EXPECT_EQ(again.front(), "select_nam_model 0");
        EXPECT_EQ(again.back(), "nam_user_model_failed");
        page.reset();
        recorder.setNamUserModelFailed(true);
    }
}

TEST_F(LiveSetupSelectorsTest, DriveVoicing) {
    values.overdriveOn = false;
    LiveSetupScreen& setup = open();
    EXPECT_EQ(shown("setupDriveSelectorName"), QStringLiteral("LEGACY"));
    setup.findChild<QPushButton*>(QStringLiteral("setupDriveSelector"))->click();
    driveAnswer(TavrixDriveModelId::legacy);  // the one selected: nothing
    driveAnswer(std::nullopt);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(values.overdriveOn);
    setup.openDriveModelPicker();
    driveAnswer(TavrixDriveModelId::santo);
    EXPECT_EQ(values.driveModel, TavrixDriveModelId::santo);
    EXPECT_TRUE(values.overdriveOn);
    EXPECT_EQ(sent(), (std::vector<std::string>{"node_state 3 0", "drive_model 2"}));  // no drive value re-sent
    EXPECT_EQ(setup.messageText(), QStringLiteral("OVERDRIVE ligado"));
    EXPECT_EQ(shown("setupDriveSelectorName"), QStringLiteral("SANTO"));
    // santo shows CLIP and BOOST; tsPro replaces them with TIGHT.
    EXPECT_FALSE(setup.clipRow()->isHidden());
    EXPECT_TRUE(setup.sliderRow(N::overdrive, QStringLiteral("TIGHT"))->isHidden());
    EXPECT_EQ(setup.sliderRow(N::overdrive, QStringLiteral("MORE"))->labelText(), QStringLiteral("BOOST"));
    setup.selectDriveModel(TavrixDriveModelId::tsPro);
    EXPECT_TRUE(setup.clipRow()->isHidden());
    EXPECT_TRUE(setup.sliderRow(N::overdrive, QStringLiteral("MORE"))->isHidden());
    EXPECT_FALSE(setup.sliderRow(N::overdrive, QStringLiteral("TIGHT"))->isHidden());
}

TEST_F(LiveSetupSelectorsTest, CabinetArrowsStepThroughTheFactoryCabinetsOnly) {
    const auto& catalogue = tavrixCabinetIrCatalog();
    ASSERT_EQ(catalogue.size(), 15u);
    const struct {
        QString from;
        int delta;
        QString to;
    } cases[] = {
        {catalogue[14].id, +1, QStringLiteral("default_cabinet")},
        {QStringLiteral("default_cabinet"), -1, catalogue[14].id},
        {QStringLiteral("default_cabinet"), +1, catalogue[1].id},
        {kLibraryId, +1, QStringLiteral("default_cabinet")},
        {kLibraryId, -1, catalogue[13].id},
        {QStringLiteral("tavrix_mesa_4x12_v30_u5"), +1, QStringLiteral("default_cabinet")},  // an older id
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.from + QStringLiteral(" ") + QString::number(c.delta)).toStdString());
        store->setString(TavrixCabinetIrManager::kSelectedKey, c.from);
        cabinetLoads = std::make_shared<TavrixCabinetIrLoads>();  // an engine that loaded nothing yet shows the stored one
        open();
        EXPECT_EQ(page->cabinetIrId(), c.from);
        page->findChild<QToolButton*>(c.delta > 0 ? QStringLiteral("setupCabinetNext") : QStringLiteral("setupCabinetPrev"))
            ->click();
        EXPECT_TRUE(page->cabinetBusy());
        settle();
        EXPECT_FALSE(page->cabinetBusy());
        EXPECT_EQ(page->cabinetIrId(), c.to);
        const auto loads = sentStartingWith("load_cabinet_ir_utf8");
        ASSERT_EQ(loads.size(), 1u);
        EXPECT_NE(loads[0].find((c.to + QStringLiteral(".wav")).toStdString()), std::string::npos);
        // Outside song mode the choice is remembered.
        EXPECT_EQ(store->getString(TavrixCabinetIrManager::kSelectedKey), std::optional<QString>(c.to));
        EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("setupCabinetSelectorName"))->text(),
                  tavrixCabinetIrFind(c.to).name);
        EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("setupCabinetSelectorTag"))->text(),
                  tavrixCabinetIrFind(c.to).group);
        page.reset();
    }
}

TEST_F(LiveSetupSelectorsTest, OneCabinetLoadAtATimeAndARefusedOneKeepsTheId) {
    LiveSetupScreen& setup = open();
    setup.selectCabinetIr(QStringLiteral("tavrix_gb_606"));
    EXPECT_FALSE(setup.findChild<QToolButton*>(QStringLiteral("setupCabinetNext"))->isEnabled());
    EXPECT_FALSE(setup.findChild<QPushButton*>(QStringLiteral("setupCabinetSelector"))->isEnabled());
    setup.selectCabinetIr(QStringLiteral("tavrix_v30_mix"));  // ignored, not queued
    setup.stepCabinetIr(1);
    settle();
    EXPECT_EQ(setup.cabinetIrId(), QStringLiteral("tavrix_gb_606"));
    EXPECT_EQ(sentStartingWith("load_cabinet_ir_utf8").size(), 1u);
    EXPECT_TRUE(setup.findChild<QToolButton*>(QStringLiteral("setupCabinetNext"))->isEnabled());

    // The same id again: nothing.
    clearSent();
    setup.selectCabinetIr(QStringLiteral("tavrix_gb_606"));
    settle();
    EXPECT_TRUE(sent().empty());

    recorder.setCabinetResult(false);
    setup.selectCabinetIr(QStringLiteral("tavrix_v30_mix"));
    settle();
    EXPECT_EQ(setup.cabinetIrId(), QStringLiteral("tavrix_gb_606"));
    EXPECT_EQ(setup.messageText(), QStringLiteral("Falha ao carregar o cabinet IR selecionado"));
    EXPECT_TRUE(values.cabinetOn);
    EXPECT_TRUE(setup.cabinetActive());
}

TEST_F(LiveSetupSelectorsTest, TheCabinetShownIsTheOneTheEngineLoaded) {
    const QString gone = QStringLiteral("lib:") + QString(64, QLatin1Char('d'));  // no library file behind it
    const struct {
        const char* what;
        std::optional<QString> playingBefore;  // what the engine took before the page opened
        bool songSlot;                         // the page edits a song slot whose cabinet is `gone`
        QString shownAtOpening;
        std::optional<QString> chosen;
        QString fileLoaded;  // the one the engine is handed for the choice
        QString shownAfter;
    } cases[] = {
        {"the stored one, never loaded, chosen", std::nullopt, false, QStringLiteral("tavrix_gb_606"),
         QStringLiteral("tavrix_gb_606"), QStringLiteral("tavrix_gb_606.wav"), QStringLiteral("tavrix_gb_606")},
        {"a card's own cabinet playing", QStringLiteral("tavrix_v30_mix"), false, QStringLiteral("tavrix_v30_mix"),
         QStringLiteral("tavrix_gb_606"), QStringLiteral("tavrix_gb_606.wav"), QStringLiteral("tavrix_gb_606")},
        {"a library cabinet that is gone", QStringLiteral("tavrix_gb_606"), false, QStringLiteral("tavrix_gb_606"), gone,
         QStringLiteral("default_cabinet.wav"), QStringLiteral("default_cabinet")},
        // The slot keeps its own cabinet (a save keeps it), and choosing it tries it again.
        {"a song slot's cabinet that is gone", QStringLiteral("tavrix_gb_606"), true, gone, gone,
         QStringLiteral("default_cabinet.wav"), QStringLiteral("default_cabinet")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store->setString(TavrixCabinetIrManager::kSelectedKey, QStringLiteral("tavrix_gb_606"));
        cabinetLoads = std::make_shared<TavrixCabinetIrLoads>();
        if (c.playingBefore) {
            manager().selectIr(bridge, c.playingBefore, false, {});
            settle();
        }
        values = TavrixPresetValues(QStringLiteral("clean"));
        if (c.songSlot) {
            values.cabinetIrId = gone;
            open(QStringLiteral("Música"), [](TavrixPresetValues&, std::function<void()> done) { done(); });
        } else {
            open();
        }
        EXPECT_EQ(page->cabinetIrId(), c.shownAtOpening);
        if (c.chosen) {
            page->selectCabinetIr(*c.chosen);
            settle();
            const auto loads = sentStartingWith("load_cabinet_ir_utf8");
            ASSERT_EQ(loads.size(), 1u);
            EXPECT_NE(loads[0].find(c.fileLoaded.toStdString()), std::string::npos) << loads[0];
        }
        EXPECT_EQ(page->cabinetIrId(), c.shownAfter);
        EXPECT_EQ(shown("setupCabinetSelectorName"), tavrixCabinetIrFind(c.shownAfter).name);
        if (c.chosen && *c.chosen == gone) {
            EXPECT_EQ(page->messageText(), QStringLiteral("Falha ao carregar o cabinet IR selecionado"));
        }
        page.reset();
    }
}

TEST_F(LiveSetupSelectorsTest, CabinetPickerGetsTheLibraryAndItsAnswerIsLoaded) {
    libraryIrs = {LibraryIrEntry{kLibraryId, QStringLiteral("Minha IR")},
                  LibraryIrEntry{QStringLiteral("lib:") + QString(64, QLatin1Char('c')), QStringLiteral("Outra")}};
    LiveSetupScreen& setup = open();
    EXPECT_EQ(setup.cabinetCaption(), QStringLiteral("15 gabinetes de fábrica + 2 da sua Biblioteca de Timbres. Toque no "
                                                     "nome para ver a lista completa."));
    EXPECT_EQ(setup.findChild<QLabel*>(QStringLiteral("setupCabinetCaption"))->text(), setup.cabinetCaption());
    setup.findChild<QPushButton*>(QStringLiteral("setupCabinetSelector"))->click();
    ASSERT_TRUE(irAnswer);
    EXPECT_EQ(sheetCurrentIr, QStringLiteral("default_cabinet"));
    EXPECT_EQ(sheetIrs, libraryIrs);
    irAnswer(std::nullopt);
    EXPECT_TRUE(sent().empty());
    setup.openCabinetIrPicker();
    irAnswer(QStringLiteral("tavrix_mesa_deep"));
    settle();
    EXPECT_EQ(setup.cabinetIrId(), QStringLiteral("tavrix_mesa_deep"));
    EXPECT_EQ(setup.selectedIrPack(), QStringLiteral("MESA 2X12"));
}

TEST_F(LiveSetupSelectorsTest, CalibrationReportsThePeakAndTheNewTrim) {
    const struct {
        float peak;
        const char* message;
    } cases[] = {
        {0.25f, "Entrada calibrada: pico da sua guitarra -12.0 dBFS, ajuste -6.0 dB."},
        {0.01f, "Entrada calibrada: pico da sua guitarra -40.0 dBFS, ajuste +22.0 dB."},
        {0.0005f, "Nenhum sinal: toque forte durante a calibração e confira o cabo/interface."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peak);
        store->setDouble(QString::fromLatin1(kTavrixInputTrimKey), 0);
        open();
        recorder.setInputPeak(c.peak);
        auto* button = page->findChild<QPushButton*>(QStringLiteral("setupCalibrate"));
        EXPECT_EQ(button->text(), QStringLiteral("CALIBRAR ENTRADA (nível da sua interface)"));
        button->click();
        EXPECT_TRUE(page->calibrating());
        EXPECT_EQ(button->text(), QStringLiteral("TOQUE FORTE AGORA... (4 s)"));
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(waitedMs, 4000);
        ASSERT_TRUE(pendingCalibration);
        auto finish = std::move(pendingCalibration);
        page->calibrateInput();  // a second calibration cannot start meanwhile
        EXPECT_FALSE(pendingCalibration);
        finish();
        EXPECT_FALSE(page->calibrating());
        EXPECT_TRUE(button->isEnabled());
        EXPECT_EQ(page->messageText(), QString::fromUtf8(c.message));
        EXPECT_EQ(values.inputGainDb, 0);  // the engine-wide trim, not the GAIN row
        page.reset();
    }
}

}  // namespace
}  // namespace tavrix
