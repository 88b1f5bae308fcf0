// The tone library page opened from the settings page on a real window system (run under Xvfb on
// the xcb platform by its own ctest entry), over a library with a model and an impulse response:
// writes tone_library.png (1440 x 900) and tone_library_small.png (1000 x 700) into the build folder,
// and tone_library_opening.png: the page while the library's first opening reads.
#include "features/settings/presentation/settings_screen.h"
#include "features/tone_library/infrastructure/tone_library_kept.h"
#include "features/tone_library/presentation/tone_item_detail.h"
#include "features/tone_library/presentation/tone_library_list.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"
#include "tone_page_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

namespace tavrix {
namespace {

using tone_page_test::pageItem;

// Both tests drive the whole settings window and reach the library page by clicking its button, so
// the fixture's own `page` stays null here. The fixture still supplies the container, the
// temporary preferences and the recording engine, and its TearDown waits for background work after
// the window is gone.
class ToneLibraryScreenshot : public tone_page_test::TonePageFixture {};

TEST_F(ToneLibraryScreenshot, PageOnAWindowSystem) {
    // Skipping is the normal result on another platform. With TAVRIX_REQUIRE_XCB set it becomes a
    // failure, so a run meant for xcb cannot pass by skipping. Both macros return from the test.
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        if (std::getenv("TAVRIX_REQUIRE_XCB")) FAIL() << "not on xcb: " << qPrintable(QGuiApplication::platformName());
        GTEST_SKIP() << "needs the xcb platform (its ctest entry runs it under Xvfb)";
    }
    const testing::ScopedAppTheme theme;
    // The settings page opens the library where the app keeps it.
    root = ToneLibraryLocation::defaultRoot();
    // Items left by an earlier run would break the exact counts expected below ("2 itens"). The
    // fixture's impulse response source reads `root` when asked, so it follows this move too.
    QDir(root).removeRecursively();
    ToneLibraryItem amp = pageItem(ToneFileKind::nam, "Plexi 1968 Crunch");
    amp.tags = {"Rock", "Crunch"};
    amp.style = "Classic rock";
    amp.favorite = true;
    // `analysis.nam` is an optional that pageItem fills for the nam kind only; dereferencing it on
    // the cabinet item would be undefined.
    amp.analysis.nam->includesCabinet = false;
    amp.analysis.nam->metadata.modeledBy = "Estúdio Norte";
    amp.analysis.nam->metadata.gearMake = "Marshall";
    ToneProbeMetrics probe;
    probe.realtimePercent = 7.6;
    probe.loadMs = 180;
    probe.pluckRmsDbfs = -18.0;
    probe.recommendedOutputDb = -1.5;
    amp.analysis.probe = probe;
    ToneLibraryItem cabinet = pageItem(ToneFileKind::impulseResponse, "V30 4x12 SM57 borda");
    cabinet.tags = {"Gabinete"};
    cabinet.analysis.findings.push_back({"cauda", ToneFindingSeverity::limitation, "A cauda passa de 170 ms e será cortada.",
                                         std::string("Nada: o corte tem um fade curto.")});
    cabinet.analysis.pendingChecks = {"Ouça se o grave ficou natural depois do corte."};
    // Must come before the click: the page reads the index from disk when it opens.
    writeLibrary({amp, cabinet});

    SettingsScreen settings(*container);
    settings.resize(1440, 900);
    settings.show();
    // The click and the later grabs need a window the window system has really shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
    testing::spinEventLoop();
    QTest::mouseClick(settings.audioSection()->toneLibraryButton(), Qt::LeftButton);
    testing::spinEventLoop();
    // The page exists only after the click has been handled, so it is looked up among the window's
    // descendants and not earlier.
    auto* screen = settings.findChild<ToneLibraryScreen*>();
    ASSERT_NE(screen, nullptr);
    // Opening ends through a callback, so the test waits for it. It can also end in an error,
    // which the next assertion rules out before the list is used.
    waitUntil([&] { return !screen->controller()->opening(); });
    testing::spinEventLoop();
    ASSERT_FALSE(screen->controller()->openError()) << screen->controller()->openError()->toStdString();

    // Select the impulse response as the player would: a click on its row.
    QListView* list = screen->view()->list();
    ASSERT_NE(list, nullptr);
    const auto* model = static_cast<const ToneItemListModel*>(list->model());
    const int row = model->rowOf(cabinet.id);
    // Stops the test when the item is missing from the list; otherwise the click below would go to
    // the rectangle of an invalid index.
    ASSERT_GE(row, 0);
    // visualRect answers in viewport coordinates, so the click goes to the viewport and not to the
    // list widget around it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(model->index(row)).center());
    testing::spinEventLoop();
    EXPECT_EQ(screen->controller()->selectedId(), cabinet.id);
    ASSERT_NE(screen->view()->detail(), nullptr);

    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    const struct {
        QSize size;
        const char* picture;
    } cases[] = {{{1440, 900}, "tone_library.png"}, {{1000, 700}, "tone_library_small.png"}};
    // One window is resized for both pictures, so the second also shows that the selection and its
    // detail survive shrinking to 1000 x 700.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        settings.resize(c.size);
        testing::spinEventLoop();
        // A resize on xcb is answered asynchronously; the short wait between two turns of the
        // event loop lets the new layout settle before it is read.
        QTest::qWait(50);
        testing::spinEventLoop();
        QStringList texts;
        for (QLabel* l : screen->findChildren<QLabel*>()) {
            // Labels hidden inside the page do not count: a text must be on show at this size to
            // be found.
            if (l->isVisibleTo(screen)) texts << l->text();
        }
        EXPECT_TRUE(texts.contains(QStringLiteral("BIBLIOTECA DE TIMBRES")));
        EXPECT_TRUE(texts.contains(QStringLiteral("V30 4x12 SM57 borda")));
        EXPECT_TRUE(texts.contains(QStringLiteral("Pronto para tocar. No LIVE: Setup > Gabinete > MINHA BIBLIOTECA.")));
        EXPECT_TRUE(texts.contains(QStringLiteral("2 itens")));
        EXPECT_TRUE(texts.contains(QStringLiteral("1 amp  ·  1 gabinete")));
        EXPECT_FALSE(texts.contains(QStringLiteral("Em breve")));  // no placeholder left
        // A text cut off at the smaller size fails here even though its label still holds the full
        // string.
        EXPECT_THAT(testing::clippedTexts(*screen), ::testing::IsEmpty());
        EXPECT_TRUE(settings.grab().save(folder + QStringLiteral("/") + QString::fromLatin1(c.picture)));
    }
}

// No library is written for this test: the replaced opener reads nothing and never answers, so the
// page stays in its opening state for as long as the picture needs.
TEST_F(ToneLibraryScreenshot, OpeningOnAWindowSystem) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        if (std::getenv("TAVRIX_REQUIRE_XCB")) FAIL() << "not on xcb: " << qPrintable(QGuiApplication::platformName());
        GTEST_SKIP() << "needs the xcb platform (its ctest entry runs it under Xvfb)";
    }
    const testing::ScopedAppTheme theme;
    // A first opening that has read 12,000 of 40,000 items and goes on no further.
    auto progress = std::make_shared<ToneLibrary::Progress>();
    // Both callbacks live behind shared pointers, so the test can reach what the opener receives
    // later. `pending` is kept and never called, since calling it would end the opening.
    auto pending = std::make_shared<ToneReply<std::shared_ptr<ToneLibrary>>>();
    // Registered before the settings window is built, so the page gets this keeper and not the
    // usual one.
    container->overrideWith(toneLibraryKeeperProvider, [progress, pending](ProviderRef&) {
        return std::make_shared<ToneLibraryKeeper>(
            [progress, pending](ToneReply<std::shared_ptr<ToneLibrary>> done, ToneLibrary::Progress onProgress) {
                *pending = std::move(done);
                *progress = std::move(onProgress);
            });
    });
    SettingsScreen settings(*container);
    settings.resize(1440, 900);
    settings.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
    testing::spinEventLoop();
    QTest::mouseClick(settings.audioSection()->toneLibraryButton(), Qt::LeftButton);
    testing::spinEventLoop();
    auto* screen = settings.findChild<ToneLibraryScreen*>();
    ASSERT_NE(screen, nullptr);
    // The callback is set only once the click has made the keeper run its opener; without this
    // check the next line would call an empty one.
    ASSERT_TRUE(*progress);
    (*progress)(12000, 40000);
    testing::spinEventLoop();
    QTest::qWait(50);
    testing::spinEventLoop();
    QStringList texts;
    for (QLabel* l : screen->findChildren<QLabel*>()) {
        if (l->isVisibleTo(screen)) texts << l->text();
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("Abrindo a biblioteca…")));
    // 12,000 of 40,000 is 0.3, shown as 30%.
    EXPECT_TRUE(texts.contains(QStringLiteral("30% lido")));
    auto* bar = screen->findChild<QProgressBar*>(QStringLiteral("toneOpeningProgress"));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    // The bar counts items and not percent, so its value is the 12,000 reported.
    EXPECT_EQ(bar->value(), 12000);
    EXPECT_THAT(testing::clippedTexts(*screen), ::testing::IsEmpty());
    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(settings.grab().save(folder + QStringLiteral("/tone_library_opening.png")));
}

}  // namespace
}  // namespace tavrix
