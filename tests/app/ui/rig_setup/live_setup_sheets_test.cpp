#include "design_system/tavrix_theme.h"
#include "features/cabinets/domain/tavrix_cabinet_ir_catalog.h"
#include "features/rig_setup/presentation/live_setup_picker_sheets.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QLabel>
#include <QMouseEvent>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using ::testing::ElementsAre;

const QString kLibA = QStringLiteral("lib:") + QString(64, QLatin1Char('a'));
const QString kLibB = QStringLiteral("lib:") + QString(64, QLatin1Char('b'));

// What a sheet shows, top to bottom: "§" before a section title, "*" after the current row's text,
// "[...]" around a hint; the title first.
std::vector<QString> outline(QDialog* sheet) {
    std::vector<QString> out;
    auto* content = sheet->findChild<QWidget*>(QStringLiteral("pickerContent"));
    if (!content) return out;
    QLayout* column = content->layout();
    for (int i = 0; i < column->count(); ++i) {
        QWidget* w = column->itemAt(i)->widget();
        if (!w) continue;
        if (auto* row = qobject_cast<LiveSetupPickerRow*>(w)) {
            QString line = row->text();
            if (!row->note().isEmpty()) line += QStringLiteral(" (") + row->note() + QStringLiteral(")");
            if (row->isCurrent()) line += QStringLiteral(" *");
            out.push_back(line);
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->property("pickerSection").toBool()) {
                out.push_back(QStringLiteral("§") + label->text());
            } else if (label->objectName() == QStringLiteral("pickerTitle")) {
                out.push_back(label->text());
            } else {
                out.push_back(QStringLiteral("[") + label->text() + QStringLiteral("]"));
            }
        }
    }
    return out;
}

std::vector<LiveSetupPickerRow*> rows(QDialog* sheet) {
    auto list = sheet->findChildren<LiveSetupPickerRow*>();
    return {list.begin(), list.end()};
}

LiveSetupPickerRow* rowWithText(QDialog* sheet, const QString& text) {
    for (LiveSetupPickerRow* row : rows(sheet)) {
        if (row->text() == text) return row;
    }
    ADD_FAILURE() << "no row " << text.toStdString();
    return nullptr;
}

int markedRows(QDialog* sheet) {
    int n = 0;
    for (LiveSetupPickerRow* row : rows(sheet)) {
        if (row->isCurrent()) {
            ++n;
            EXPECT_NE(row->findChild<QLabel*>(QStringLiteral("pickerRowCheck")), nullptr);
        } else {
            EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("pickerRowCheck")), nullptr);
        }
    }
    return n;
}

// Counts and keeps the answers a sheet gives.
template <typename T>
struct Answers {
    std::vector<std::optional<T>> got;
    std::function<void(std::optional<T>)> callback() {
        return [this](std::optional<T> a) { got.push_back(std::move(a)); };
    }
};

class LiveSetupSheetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        page.resize(1440, 900);
        page.show();
    }
    void TearDown() override { testing::spinEventLoop(); }

    QWidget page;
};

TEST_F(LiveSetupSheetsTest, CabinetSheetListsTheFourFamiliesThenTheLibraryHint) {
    Answers<QString> answers;
    QDialog* sheet = showCabinetIrPickerSheet(&page, QStringLiteral("tavrix_v30_dyn"), {}, answers.callback());
    ASSERT_NE(sheet, nullptr);
    EXPECT_THAT(outline(sheet),
                ElementsAre("CABINET IR", "§TAVRIX", "TAVRIX DEFAULT", "§GREENBACK", "TAVRIX GB 57 A", "TAVRIX GB 57 B",
                            "TAVRIX GB 57 C", "TAVRIX GB 606", "TAVRIX GB 57 LO", "TAVRIX GB 606 L", "§V30",
                            "TAVRIX V30 57 A", "TAVRIX V30 57 B", "TAVRIX V30 57 C", "TAVRIX V30 DYN *",
                            "TAVRIX V30 MIX", "§MESA 2X12", "TAVRIX MESA BAL", "TAVRIX MESA LOW", "TAVRIX MESA TGT",
                            "§MINHA BIBLIOTECA",
                            "[Nenhum IR importado. Importe em Ajustes > Biblioteca de Timbres.]"));
    EXPECT_EQ(rows(sheet).size(), 15u);
    EXPECT_EQ(markedRows(sheet), 1);
    EXPECT_TRUE(answers.got.empty());
    sheet->reject();
}

TEST_F(LiveSetupSheetsTest, CabinetSheetMarksOnlyAnExactId) {
    const std::vector<LibraryIrEntry> library{{kLibA, QStringLiteral("Alpha 4x12")}, {kLibB, QStringLiteral("Beta")}};
    struct Case {
        QString current;
        std::optional<QString> marked;  // text of the marked row
    };
    const Case cases[] = {
        {QStringLiteral("default_cabinet"), QStringLiteral("TAVRIX DEFAULT")},
        {QStringLiteral("tavrix_mesa_tight"), QStringLiteral("TAVRIX MESA TGT")},
        // Earlier ids that the catalogue plays as another entry.
        {QStringLiteral("tavrix_mesa_4x12_v30_u5"), std::nullopt},
        {QStringLiteral("viredur_01_nacho_guacamole"), std::nullopt},
        {kLibB, QStringLiteral("Beta")},
        {QStringLiteral("lib:") + QString(64, QLatin1Char('c')), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current.toStdString());
        QDialog* sheet = showCabinetIrPickerSheet(&page, c.current, library, {});
        const auto lines = outline(sheet);
        ASSERT_GE(lines.size(), 3u);
        const QString beta = c.current == kLibB ? QStringLiteral("Beta *") : QStringLiteral("Beta");
        EXPECT_THAT(std::vector<QString>(lines.end() - 3, lines.end()), ElementsAre("§MINHA BIBLIOTECA", "Alpha 4x12", beta));
        EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("cabinetIrLibraryEmpty")), nullptr);
        EXPECT_EQ(markedRows(sheet), c.marked ? 1 : 0);
        if (c.marked) {
            EXPECT_TRUE(rowWithText(sheet, *c.marked)->isCurrent());
        }
        sheet->reject();
        testing::spinEventLoop();
    }
}

TEST_F(LiveSetupSheetsTest, CabinetSheetAnswersTheTappedIdOnceAndClosed) {
    const std::vector<LibraryIrEntry> library{{kLibA, QStringLiteral("Alpha 4x12")}};
    struct Case {
        QString row;
        QString id;
    };
    const Case cases[] = {{QStringLiteral("TAVRIX GB 606"), QStringLiteral("tavrix_gb_606")},
                          {QStringLiteral("TAVRIX DEFAULT"), QStringLiteral("default_cabinet")},  // the current one too
                          {QStringLiteral("Alpha 4x12"), kLibA}};
    for (const Case& c : cases) {
        Answers<QString> answers;
        QPointer<QDialog> sheet =
            showCabinetIrPickerSheet(&page, QStringLiteral("default_cabinet"), library, answers.callback());
        LiveSetupPickerRow* row = rowWithText(sheet, c.row);
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row, Qt::LeftButton);
        QTest::mouseClick(row, Qt::LeftButton);  // a second tap while it closes answers nothing more
        EXPECT_FALSE(sheet->isVisible());
        testing::spinEventLoop();
        EXPECT_TRUE(sheet.isNull());  // deletes itself
        ASSERT_EQ(answers.got.size(), 1u);
        EXPECT_EQ(answers.got[0], c.id);
    }
}

TEST_F(LiveSetupSheetsTest, DismissingAnySheetAnswersNothingOnce) {
    Answers<QString> cabinet;
    Answers<NamModelPick> amp;
    Answers<TavrixDriveModelId> drive;
    Answers<UserPresetPickerResult> presets;
    const std::vector<TavrixUserPreset> list{{QStringLiteral("1"), QStringLiteral("Lead"), TavrixPresetValues(QStringLiteral("x")), {}}};
    std::vector<QPointer<QDialog>> sheets{
        showCabinetIrPickerSheet(&page, QStringLiteral("default_cabinet"), {}, cabinet.callback()),
        showNamModelPickerSheet(&page, TavrixNamModelId::plexi, std::nullopt, {}, amp.callback()),
        showDriveModelPickerSheet(&page, TavrixDriveModelId::ice, drive.callback()),
        showUserPresetPickerSheet(&page, list, presets.callback()),
    };
    // Esc on one, the window's close on another, a reject on the rest.
    QTest::keyClick(sheets[0].data(), Qt::Key_Escape);
    sheets[1]->close();
    sheets[2]->reject();
    sheets[3]->reject();
    testing::spinEventLoop();
    for (const auto& sheet : sheets) EXPECT_TRUE(sheet.isNull());
    EXPECT_THAT(cabinet.got, ElementsAre(std::nullopt));
    EXPECT_THAT(amp.got, ElementsAre(std::nullopt));
    EXPECT_THAT(drive.got, ElementsAre(std::nullopt));
    ASSERT_EQ(presets.got.size(), 1u);
    EXPECT_FALSE(presets.got[0].has_value());
}

// Dragging the grab bar down a little only shrinks the sheet; dragging it well below its lowest
// height dismisses it.
TEST_F(LiveSetupSheetsTest, DraggingTheHandleDownDismissesOnlyPastTheLowestHeight) {
    Answers<TavrixDriveModelId> drive;
    QPointer<QDialog> sheet = showDriveModelPickerSheet(&page, TavrixDriveModelId::ice, drive.callback());
    testing::spinEventLoop();
    QWidget* handle = nullptr;
    for (auto* w : sheet->findChildren<QWidget*>()) {
        if (w->accessibleName() == QStringLiteral("Arrastar")) handle = w;
    }
    ASSERT_NE(handle, nullptr);
    const QPoint grab(handle->width() / 2, 10);
    auto drag = [&](int dy) {
        QTest::mousePress(handle, Qt::LeftButton, {}, grab);
        QMouseEvent move(QEvent::MouseMove, QPointF(grab + QPoint(0, dy)), handle->mapToGlobal(QPointF(grab + QPoint(0, dy))),
                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grab + QPoint(0, dy));
        testing::spinEventLoop();
    };
    drag(40);
    ASSERT_FALSE(sheet.isNull());
    EXPECT_TRUE(drive.got.empty());
    drag(page.height());
    EXPECT_TRUE(sheet.isNull());
    EXPECT_THAT(drive.got, ElementsAre(std::nullopt));
}

TEST_F(LiveSetupSheetsTest, SheetGoingWithItsParentAnswersNothing) {
    auto parent = std::make_unique<QWidget>();
    parent->resize(800, 600);
    parent->show();
    int calls = 0;
    showDriveModelPickerSheet(parent.get(), TavrixDriveModelId::legacy, [&calls](auto) { ++calls; });
    parent.reset();
    testing::spinEventLoop();
    EXPECT_EQ(calls, 0);
}

TEST_F(LiveSetupSheetsTest, AmpSheetMarksTheLibraryModelOverTheBuiltInOne) {
    const std::vector<LibraryNamEntry> library{
        {kLibA, QStringLiteral("Boutique Crunch"), QStringLiteral("/a.nam"), true},
        {kLibB, QStringLiteral("Clean Room"), QStringLiteral("/b.nam"), false},
    };
    QDialog* sheet = showNamModelPickerSheet(&page, TavrixNamModelId::plexi, kLibB, library, {});
    EXPECT_THAT(outline(sheet),
                ElementsAre("AMPLIFIER / NAM", "TAVRIX LSTM", "TAVRIX 57 CLEAN", "TAVRIX 57 DRIVE", "TAVRIX PLEXI",
                            "TAVRIX JUBILEE", "TAVRIX 5150 III", "TAVRIX MARK IIC", "§MINHA BIBLIOTECA",
                            "Boutique Crunch (com gabinete)", "Clean Room *"));
    EXPECT_EQ(markedRows(sheet), 1);
    sheet->reject();
    testing::spinEventLoop();

    // A library id the list no longer has marks nothing at all.
    sheet = showNamModelPickerSheet(&page, TavrixNamModelId::plexi, QStringLiteral("lib:gone"), library, {});
    EXPECT_EQ(markedRows(sheet), 0);
    sheet->reject();
    testing::spinEventLoop();

    sheet = showNamModelPickerSheet(&page, TavrixNamModelId::markIIC, std::nullopt, {}, {});
    EXPECT_THAT(outline(sheet),
                ElementsAre("AMPLIFIER / NAM", "TAVRIX LSTM", "TAVRIX 57 CLEAN", "TAVRIX 57 DRIVE", "TAVRIX PLEXI",
                            "TAVRIX JUBILEE", "TAVRIX 5150 III", "TAVRIX MARK IIC *", "§MINHA BIBLIOTECA",
                            "[Nenhum NAM testado no motor. Importe em Ajustes > Biblioteca de Timbres.]"));
    sheet->reject();
}

TEST_F(LiveSetupSheetsTest, BothLibrarySheetsSayWhenTheLibraryCannotBeRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"library.json", "library.json.bak"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{ not json");
    }
    ToneLibraryIrSource source(dir.path());
    std::vector<LibraryIrEntry> listed{{kLibA, QStringLiteral("stale")}};
    source.usableIrs([&listed](std::vector<LibraryIrEntry> irs) { listed = std::move(irs); });
    source.waitForIdle();
    ASSERT_TRUE(listed.empty());
    ASSERT_TRUE(source.unreadable());

    const struct {
        const char* what;
        std::function<QDialog*()> open;
        const char* hint;
    } cases[] = {
        {"cabinet", [&] { return showCabinetIrPickerSheet(&page, QString(), listed, {}, source.unreadable()); },
         "cabinetIrLibraryUnreadable"},
        {"amp", [&] { return showNamModelPickerSheet(&page, TavrixNamModelId::plexi, std::nullopt, {}, {}, source.unreadable()); },
         "namLibraryUnreadable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDialog* sheet = c.open();
        ASSERT_NE(sheet, nullptr);
        const auto lines = outline(sheet);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_THAT(std::vector<QString>(lines.end() - 2, lines.end()),
                    ElementsAre("§MINHA BIBLIOTECA", "[Não foi possível ler a biblioteca.]"));
        EXPECT_NE(sheet->findChild<QLabel*>(QString::fromLatin1(c.hint)), nullptr);
        sheet->reject();
        testing::spinEventLoop();
    }
}

TEST_F(LiveSetupSheetsTest, AmpSheetAnswersAModelOrALibraryIdByType) {
    const std::vector<LibraryNamEntry> library{{kLibA, QStringLiteral("Boutique Crunch"), QStringLiteral("/a.nam"), true}};
    Answers<NamModelPick> answers;
    QDialog* sheet = showNamModelPickerSheet(&page, TavrixNamModelId::lstm, kLibA, library, answers.callback());
    // The model the preset still names, while a library model plays, is a real choice.
    QTest::mouseClick(rowWithText(sheet, QStringLiteral("TAVRIX LSTM")), Qt::LeftButton);
    sheet = showNamModelPickerSheet(&page, TavrixNamModelId::lstm, std::nullopt, library, answers.callback());
    QTest::keyClick(rowWithText(sheet, QStringLiteral("Boutique Crunch")), Qt::Key_Return);
    ASSERT_EQ(answers.got.size(), 2u);
    ASSERT_TRUE(answers.got[0] && std::holds_alternative<TavrixNamModelId>(*answers.got[0]));
    EXPECT_EQ(std::get<TavrixNamModelId>(*answers.got[0]), TavrixNamModelId::lstm);
    ASSERT_TRUE(answers.got[1] && std::holds_alternative<QString>(*answers.got[1]));
    EXPECT_EQ(std::get<QString>(*answers.got[1]), kLibA);
}

TEST_F(LiveSetupSheetsTest, DriveSheetListsTheVoicingsAndAnswersOne) {
    Answers<TavrixDriveModelId> answers;
    QDialog* sheet = showDriveModelPickerSheet(&page, TavrixDriveModelId::acLead, answers.callback());
    EXPECT_THAT(outline(sheet), ElementsAre("DRIVE ENGINE", "LEGACY", "TS PRO", "SANTO", "VEXLO", "ICE", "AC LEAD *",
                                            "MODERN LEAD"));
    QTest::mouseClick(rowWithText(sheet, QStringLiteral("VEXLO")), Qt::LeftButton);
    EXPECT_THAT(answers.got, ElementsAre(TavrixDriveModelId::vexlo));
}

TEST_F(LiveSetupSheetsTest, LabelsOfEveryModelAndVoicing) {
    const std::pair<TavrixNamModelId, const char*> amps[] = {
        {TavrixNamModelId::lstm, "TAVRIX LSTM"},       {TavrixNamModelId::deluxe57Clean, "TAVRIX 57 CLEAN"},
        {TavrixNamModelId::deluxe57Drive, "TAVRIX 57 DRIVE"}, {TavrixNamModelId::plexi, "TAVRIX PLEXI"},
        {TavrixNamModelId::jubilee, "TAVRIX JUBILEE"}, {TavrixNamModelId::amp5150III, "TAVRIX 5150 III"},
        {TavrixNamModelId::markIIC, "TAVRIX MARK IIC"},
    };
    for (const auto& [id, label] : amps) EXPECT_EQ(tavrixNamModelLabel(id), QString::fromLatin1(label));
    const std::pair<TavrixDriveModelId, const char*> drives[] = {
        {TavrixDriveModelId::legacy, "LEGACY"}, {TavrixDriveModelId::tsPro, "TS PRO"},
        {TavrixDriveModelId::santo, "SANTO"},   {TavrixDriveModelId::vexlo, "VEXLO"},
        {TavrixDriveModelId::ice, "ICE"},       {TavrixDriveModelId::acLead, "AC LEAD"},
        {TavrixDriveModelId::modernLead, "MODERN LEAD"},
    };
    for (const auto& [id, label] : drives) EXPECT_EQ(tavrixDriveModelLabel(id), QString::fromLatin1(label));
}

std::vector<TavrixUserPreset> twoPresets() {
    TavrixPresetValues a(QStringLiteral("a"));
    a.delayTimeMs = 420;
    return {{QStringLiteral("100"), QStringLiteral("Worship \"Ambient\""), a, QStringLiteral("tavrix_gb_606")},
            {QStringLiteral("200"), QStringLiteral("Solo"), TavrixPresetValues(QStringLiteral("b")), std::nullopt}};
}

QDialog* deleteDialog(QDialog* sheet) {
    return sheet->findChild<QDialog*>(QStringLiteral("userPresetDeleteDialog"));
}

// A screen reader meets each sheet by its title and each row as a button named by what it shows,
// the current one checked, pressed by its action as by a tap: they were unnamed sheets of frames.
TEST_F(LiveSetupSheetsTest, EachSheetIsNamedByItsTitleAndItsRowsAreButtons) {
    const std::vector<LibraryNamEntry> nams{{kLibA, QStringLiteral("Boutique Crunch"), QStringLiteral("/a.nam"), true}};
    const struct {
        const char* title;
        std::function<QDialog*(QWidget*)> open;
    } cases[] = {
        {"CABINET IR", [](QWidget* at) { return showCabinetIrPickerSheet(at, QStringLiteral("tavrix_v30_dyn"), {}, {}); }},
        {"AMPLIFIER / NAM", [&nams](QWidget* at) { return showNamModelPickerSheet(at, TavrixNamModelId::plexi, {}, nams, {}); }},
        {"DRIVE ENGINE", [](QWidget* at) { return showDriveModelPickerSheet(at, TavrixDriveModelId::santo, {}); }},
        {"MY PRESETS", [](QWidget* at) { return showUserPresetPickerSheet(at, twoPresets(), {}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        QPointer<QDialog> sheet = c.open(&page);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(sheet.data())->text(QAccessible::Name), QString::fromUtf8(c.title));
        ASSERT_FALSE(rows(sheet).empty());
        for (LiveSetupPickerRow* row : rows(sheet)) {
            SCOPED_TRACE(row->text().toStdString());
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(row);
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->role(), QAccessible::Button);
            EXPECT_TRUE(read->text(QAccessible::Name).startsWith(row->text()));
            EXPECT_EQ(read->state().checked, row->isCurrent());
            ASSERT_NE(read->actionInterface(), nullptr);
            EXPECT_TRUE(read->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        }
        QSignalSpy tapped(rows(sheet).back(), &LiveSetupPickerRow::tapped);
        QAccessible::queryAccessibleInterface(rows(sheet).back())->actionInterface()->doAction(
            QAccessibleActionInterface::pressAction());
        EXPECT_EQ(tapped.count(), 1);
        if (sheet) sheet->reject();
        testing::spinEventLoop();
    }
}

TEST_F(LiveSetupSheetsTest, PresetsSheetWhenEmpty) {
    QDialog* sheet = showUserPresetPickerSheet(&page, {}, {});
    EXPECT_THAT(outline(sheet), ElementsAre("MY PRESETS", "[Nenhum preset salvo ainda.\nUse SAVE na tela de ajustes.]"));
    EXPECT_TRUE(rows(sheet).empty());
    sheet->reject();
}

TEST_F(LiveSetupSheetsTest, PresetsSheetAnswersTheChosenRowUnmarked) {
    const auto list = twoPresets();
    Answers<UserPresetPickerResult> answers;
    QDialog* sheet = showUserPresetPickerSheet(&page, list, answers.callback());
    EXPECT_THAT(outline(sheet), ElementsAre("MY PRESETS", "Worship \"Ambient\"", "Solo"));
    EXPECT_EQ(markedRows(sheet), 0);
    auto buttons = sheet->findChildren<QToolButton*>(QStringLiteral("userPresetDelete"));
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->toolTip(), QStringLiteral("Excluir"));
    QTest::mouseClick(rowWithText(sheet, QStringLiteral("Worship \"Ambient\"")), Qt::LeftButton);
    ASSERT_EQ(answers.got.size(), 1u);
    ASSERT_TRUE(answers.got[0].has_value());
    EXPECT_EQ(answers.got[0]->preset, list[0]);
    EXPECT_FALSE(answers.got[0]->remove);
}

TEST_F(LiveSetupSheetsTest, DeleteAsksFirstAndOnlyExcluirAnswers) {
    const auto list = twoPresets();
    Answers<UserPresetPickerResult> answers;
    QPointer<QDialog> sheet = showUserPresetPickerSheet(&page, list, answers.callback());
    auto deleteButton = [&](int i) { return sheet->findChildren<QToolButton*>(QStringLiteral("userPresetDelete")).at(i); };

    // CANCELAR, Esc and closing the question all keep the sheet open with the list as it was.
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        QTest::mouseClick(deleteButton(0), Qt::LeftButton);
        QDialog* ask = deleteDialog(sheet);
        ASSERT_NE(ask, nullptr);
        EXPECT_EQ(ask->findChild<QLabel*>(QStringLiteral("userPresetDeleteTitle"))->text(), QStringLiteral("Excluir preset?"));
        EXPECT_EQ(ask->findChild<QLabel*>(QStringLiteral("userPresetDeleteText"))->text(),
                  QStringLiteral("Isso vai apagar \"Worship \"Ambient\"\" permanentemente."));
        if (way == 0) {
            ask->findChild<QPushButton*>(QStringLiteral("userPresetDeleteCancel"))->click();
        } else if (way == 1) {
            QTest::keyClick(ask, Qt::Key_Escape);
        } else {
            ask->close();
        }
        testing::spinEventLoop();
        EXPECT_EQ(deleteDialog(sheet), nullptr);
        ASSERT_FALSE(sheet.isNull());
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_THAT(outline(sheet), ElementsAre("MY PRESETS", "Worship \"Ambient\"", "Solo"));
        EXPECT_TRUE(answers.got.empty());
    }

    QTest::mouseClick(deleteButton(1), Qt::LeftButton);
    QDialog* ask = deleteDialog(sheet);
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->findChild<QLabel*>(QStringLiteral("userPresetDeleteText"))->text(),
              QStringLiteral("Isso vai apagar \"Solo\" permanentemente."));
    ask->findChild<QPushButton*>(QStringLiteral("userPresetDeleteConfirm"))->click();
    EXPECT_FALSE(sheet->isVisible());
    ASSERT_EQ(answers.got.size(), 1u);
    ASSERT_TRUE(answers.got[0].has_value());
    EXPECT_EQ(answers.got[0]->preset, list[1]);
    EXPECT_TRUE(answers.got[0]->remove);
    testing::spinEventLoop();
    EXPECT_TRUE(sheet.isNull());
}

TEST_F(LiveSetupSheetsTest, ExcluirAfterTheSheetClosedAnswersNothingMore) {
    Answers<UserPresetPickerResult> answers;
    QPointer<QDialog> sheet = showUserPresetPickerSheet(&page, twoPresets(), answers.callback());
    QTest::mouseClick(sheet->findChildren<QToolButton*>(QStringLiteral("userPresetDelete")).at(0), Qt::LeftButton);
    QPointer<QDialog> ask = deleteDialog(sheet);
    ASSERT_FALSE(ask.isNull());
    auto* confirm = ask->findChild<QPushButton*>(QStringLiteral("userPresetDeleteConfirm"));
    sheet->hide();  // the sheet went away under the question
    confirm->click();
    testing::spinEventLoop();
    EXPECT_TRUE(answers.got.empty());
    if (sheet) sheet->reject();
    testing::spinEventLoop();
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_FALSE(answers.got[0].has_value());
}

TEST_F(LiveSetupSheetsTest, ScreenshotOfEachSheet) {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) TavrixTheme::dark().apply(*app);
    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    QWidget window;
    window.setObjectName(QStringLiteral("tavrixPage"));
    window.setAttribute(Qt::WA_StyledBackground);
    window.resize(1440, 900);
    window.show();
    const std::vector<LibraryIrEntry> irs{{kLibA, QStringLiteral("Alpha 4x12 SM57")}};
    const std::vector<LibraryNamEntry> nams{
        {kLibA, QStringLiteral("Boutique Crunch"), QStringLiteral("/a.nam"), true},
        {kLibB, QStringLiteral("Clean Room"), QStringLiteral("/b.nam"), false},
    };
    struct Shot {
        const char* file;
        std::function<QDialog*()> open;
    };
    const Shot shots[] = {
        {"setup_sheet_cabinet.png",
         [&] { return showCabinetIrPickerSheet(&window, QStringLiteral("tavrix_gb_57_b"), irs, {}); }},
        {"setup_sheet_cabinet_empty.png",
         [&] { return showCabinetIrPickerSheet(&window, QStringLiteral("tavrix_mesa_bal"), {}, {}); }},
        {"setup_sheet_amp.png", [&] { return showNamModelPickerSheet(&window, TavrixNamModelId::plexi, std::nullopt, nams, {}); }},
        {"setup_sheet_drive.png", [&] { return showDriveModelPickerSheet(&window, TavrixDriveModelId::tsPro, {}); }},
        {"setup_sheet_presets.png", [&] { return showUserPresetPickerSheet(&window, twoPresets(), {}); }},
        {"setup_sheet_presets_empty.png", [&] { return showUserPresetPickerSheet(&window, {}, {}); }},
    };
    for (const Shot& shot : shots) {
        QDialog* sheet = shot.open();
        testing::spinEventLoop();
        EXPECT_TRUE(sheet->grab().save(folder + QStringLiteral("/") + QString::fromLatin1(shot.file))) << shot.file;
        EXPECT_THAT(testing::clippedTexts(*sheet), ::testing::IsEmpty()) << shot.file;
        // The whole list, also what is scrolled out of view.
        QWidget* content = sheet->findChild<QWidget*>(QStringLiteral("pickerContent"));
        ASSERT_NE(content, nullptr);
        EXPECT_TRUE(content->grab().save(folder + QStringLiteral("/") +
                                         QString::fromLatin1(shot.file).replace(QStringLiteral(".png"),
                                                                                QStringLiteral("_list.png"))));
        sheet->reject();
        testing::spinEventLoop();
    }
    // The same sheets on a small window: nothing cut.
    window.resize(1024, 640);
    testing::spinEventLoop();
    for (const Shot& shot : shots) {
        QDialog* sheet = shot.open();
        testing::spinEventLoop();
        EXPECT_THAT(testing::clippedTexts(*sheet), ::testing::IsEmpty()) << shot.file << " at 1024 x 640";
        sheet->reject();
        testing::spinEventLoop();
    }
    window.resize(1440, 900);
    testing::spinEventLoop();
    QDialog* sheet = showUserPresetPickerSheet(&window, twoPresets(), {});
    QTest::mouseClick(sheet->findChildren<QToolButton*>(QStringLiteral("userPresetDelete")).at(0), Qt::LeftButton);
    QDialog* ask = deleteDialog(sheet);
    ASSERT_NE(ask, nullptr);
    ask->resize(ask->sizeHint());
    testing::spinEventLoop();
    EXPECT_TRUE(ask->grab().save(folder + QStringLiteral("/setup_sheet_presets_delete.png")));
    EXPECT_THAT(testing::clippedTexts(*ask), ::testing::IsEmpty());
    sheet->reject();
}

}  // namespace
}  // namespace tavrix
