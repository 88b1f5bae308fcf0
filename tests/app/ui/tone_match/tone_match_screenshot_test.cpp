// The tone match page on a real window system (run under Xvfb on the xcb platform by its own ctest
// entry), opened as a player does: settings page, tone library, "Rararu rir"; recorded in live mode
// on the stand-in engine up to its result with both charts. Writes tone_match.png (1440 x 900) and
// tone_match_column.png (the whole result column) into the build folder.
#include "features/settings/presentation/settings_screen.h"
#include "features/tone_match/presentation/tone_match_chart_painter.h"
#include "features/tone_match/presentation/tone_match_screen.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"
#include "../tone_library/tone_page_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

namespace tavrix {
namespace {

class ToneMatchScreenshot : public tone_page_test::TonePageFixture {};

QAbstractButton* toneShotButton(const QWidget& page, const QString& name) {
    for (auto* b : page.findChildren<QAbstractButton*>()) {
        if ((b->text() == name || b->accessibleName() == name) && b->isVisible()) return b;
    }
    return nullptr;
}

TEST_F(ToneMatchScreenshot, PageOnAWindowSystem) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        if (std::getenv("TAVRIX_REQUIRE_XCB")) FAIL() << "not on xcb: " << qPrintable(QGuiApplication::platformName());
        GTEST_SKIP() << "needs the xcb platform (its ctest entry runs it under Xvfb)";
    }
    const testing::ScopedAppTheme theme;
    root = ToneLibraryLocation::defaultRoot();
    QDir(root).removeRecursively();
    writeLibrary({tone_page_test::pageItem(ToneFileKind::impulseResponse, "V30 4x12 SM57 borda")});
    // The interface runs, the guitar on input 1, the reference on input 2; the engine's analysis
    // answers with shaped curves.
    recorder.setInput(2, 0, {0.5f, 0.2f});
    recorder.setText(testing::kTextStageInfo, "Alto-falantes\t2\tMicrofone\t2\tCOMPARTILHADO\t48000\t480\t10.0");
    recorder.setCaptureAvailable(4800);
    recorder.setToneMatchShaped(true);

    SettingsScreen settings(*container);
    settings.resize(1440, 900);
    settings.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
    testing::spinEventLoop();
    QTest::mouseClick(settings.audioSection()->toneLibraryButton(), Qt::LeftButton);
    testing::spinEventLoop();
    auto* library = settings.findChild<ToneLibraryScreen*>();
    ASSERT_NE(library, nullptr);
    waitUntil([&] { return !library->controller()->opening(); });
    testing::spinEventLoop();
    QAbstractButton* clone = toneShotButton(*library, QStringLiteral("Rararu rir"));
    ASSERT_NE(clone, nullptr);
    QTest::mouseClick(clone, Qt::LeftButton);
    testing::spinEventLoop();
    auto* screen = settings.findChild<ToneMatchScreen*>();
    ASSERT_NE(screen, nullptr);
    ToneMatchController& controller = screen->controller();
    EXPECT_EQ(controller.source(), ToneMatchSource::live);

    QAbstractButton* record = toneShotButton(*screen, QStringLiteral("GRAVAR"));
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(record->isEnabled()) << controller.blockReason().value_or(QString()).toStdString();
    QTest::mouseClick(record, Qt::LeftButton);
    waitUntil([&] {
        TavrixCabinetIrManager::waitForIdle(*container);
        return controller.phase() != ToneMatchPhase::setup || controller.error().has_value();
    });
    ASSERT_EQ(controller.phase(), ToneMatchPhase::recording) << controller.error().value_or(QString()).toStdString();
    // The engine reports the take complete at the next 100 ms poll.
    recorder.setToneMatchCapture(true, 2, 4800, 96000, 48000.0);
    waitUntil([&] { return controller.phase() != ToneMatchPhase::recording && controller.phase() != ToneMatchPhase::analyzing; });
    ASSERT_EQ(controller.phase(), ToneMatchPhase::result) << controller.error().value_or(QString()).toStdString();
    testing::spinEventLoop();

    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    QTest::qWait(50);
    testing::spinEventLoop();
    QStringList texts;
    for (QLabel* l : screen->findChildren<QLabel*>()) {
        if (l->isVisibleTo(screen)) texts << l->text();
    }
    for (const char* text : {"RARARU RIR", "AJUSTES"}) EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
    QStringList charts;
    // The chart has no meta-object of its own, so it is told apart by its C++ type.
    for (auto* w : screen->findChildren<QWidget*>()) {
        if (dynamic_cast<ToneMatchChart*>(w) && w->isVisibleTo(screen)) charts << w->accessibleName();
    }
    EXPECT_THAT(charts, ::testing::UnorderedElementsAre(QStringLiteral("REFERÊNCIA x TAVRIX (antes)"),
                                                        QStringLiteral("CORREÇÃO NO GABINETE")));
    for (const char* name : {"GRAVAR DE NOVO", "RECALCULAR", "SALVAR", "1/6 oitava", "Quantidade"}) {
        QWidget* control = toneShotButton(*screen, QString::fromUtf8(name));
        if (!control) {
            for (auto* w : screen->findChildren<QWidget*>()) {
                if (w->accessibleName() == QString::fromUtf8(name) && w->isVisible()) control = w;
            }
        }
        ASSERT_NE(control, nullptr) << name;
        EXPECT_TRUE(control->isEnabled()) << name;
    }
    ASSERT_NE(screen->view()->nameField(), nullptr);
    EXPECT_EQ(screen->view()->nameField()->text(), QStringLiteral("Meu timbre"));
    EXPECT_THAT(testing::clippedTexts(*screen), ::testing::IsEmpty());
    EXPECT_TRUE(settings.grab().save(folder + QStringLiteral("/tone_match.png")));
    for (auto* scroll : screen->findChildren<QScrollArea*>()) {
        if (scroll->isVisible() && scroll->widget() && scroll->width() > 500) {
            EXPECT_TRUE(scroll->widget()->grab().save(folder + QStringLiteral("/tone_match_column.png")));
        }
    }
    screen->backButton()->click();
    testing::spinEventLoop();
}

}  // namespace
}  // namespace tavrix
