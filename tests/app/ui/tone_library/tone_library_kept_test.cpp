// The app's one kept tone library behind the tone library page: a second page and the pack flows
// take the library the first page opened, see each other's changes without reading the folder
// again, and the page shows its opening (and how far it got) until the library answers.
#include "features/tone_library/domain/tone_library_errors.h"
#include "features/tone_library/infrastructure/tone_library_kept.h"
#include "page_kit/tavrix_pack_flows.h"
#include "tone_page_fixture.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QStackedWidget>

#include <optional>

namespace tavrix {
namespace {

using tone_page_test::pageItem;

// The page's library opener under the test's hand: it answers only when told.
struct KeptTestOpener {
    int calls = 0;
    ToneReply<std::shared_ptr<ToneLibrary>> pending;
    ToneLibrary::Progress progress;
};

class ToneLibraryKeptTest : public tone_page_test::TonePageFixture {
protected:
    // The container's kept library over the test's root; every opening is counted and, unless
    // `held`, goes straight to the real one.
    void keepLibrary(bool held = false) {
        container->overrideWith(toneLibraryKeeperProvider, [this, held](ProviderRef& ref) {
            return std::make_shared<ToneLibraryKeeper>(
                [this, held](ToneReply<std::shared_ptr<ToneLibrary>> done, ToneLibrary::Progress progress) {
                    ++opener->calls;
                    if (held) {
                        opener->pending = std::move(done);
                        opener->progress = std::move(progress);
                        return;
                    }
                    ToneLibrary::open(root, collaborators(), std::move(done), std::move(progress));
                },
                ref.read(toneLibraryIrSourceProvider));
        });
    }

    // A page as the app builds it: over the container's library, not one of its own.
    void showKeptPage() {
        auto s = seams();
        s.openLibrary = {};
        page = std::make_unique<ToneLibraryScreen>(*container, toneLibraryRig, std::move(s));
        page->resize(1440, 900);
        page->show();
    }

    QStackedWidget* keptStates() { return page->view()->findChild<QStackedWidget*>(); }
    QWidget* keptOpening() { return page->view()->findChild<QWidget*>(QStringLiteral("toneOpening")); }
    QProgressBar* keptBar() { return page->view()->findChild<QProgressBar*>(QStringLiteral("toneOpeningProgress")); }

    std::shared_ptr<ToneLibrary> openedAhead() {
        std::optional<ToneResult<std::shared_ptr<ToneLibrary>>> got;
        ToneLibrary::open(root, collaborators(), [&](ToneResult<std::shared_ptr<ToneLibrary>> r) { got.emplace(std::move(r)); });
        waitUntil([&] { return got.has_value(); });
        return got && got->ok() ? got->value() : nullptr;
    }

    std::shared_ptr<KeptTestOpener> opener = std::make_shared<KeptTestOpener>();
};

TEST_F(ToneLibraryKeptTest, ASecondPageAndThePackFlowsWorkOnTheLibraryTheFirstPageOpened) {
    writeLibrary({pageItem(ToneFileKind::nam, "Plexi"), pageItem(ToneFileKind::impulseResponse, "V30")});
    keepLibrary();
    showKeptPage();
    waitUntil([&] { return !controller().opening(); });
    ASSERT_TRUE(controller().library());
    const std::string plexi = pageItem(ToneFileKind::nam, "Plexi").id;
    std::optional<std::optional<QString>> renamed;
    controller().rename(plexi, "Plexi 1968", [&](std::optional<QString> error) { renamed = error; });
    waitUntil([&] { return renamed.has_value(); });
    ASSERT_FALSE(renamed->has_value());

    // A pack import while the page holds the library: neither busy nor a second opening.
    const QString source = dir.path() + QStringLiteral("/pacote/amp.nam");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(source).path()));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("amp do pacote");
    file.close();
    auto packLibrary = _openLibrary(*container, page.get());
    ASSERT_TRUE(packLibrary);
    const std::string imported = packLibrary->importFile(source, "Amp do pacote");
    packLibrary->close();
    packLibrary.reset();
    EXPECT_TRUE(controller().library()->byId(imported).has_value());

    page.reset();
    testing::spinEventLoop();
    // The next page has the library at once, with both changes, from the one opening.
    showKeptPage();
    ASSERT_FALSE(controller().opening());
    ASSERT_TRUE(controller().library());
    EXPECT_EQ(controller().library()->byId(plexi)->displayName, "Plexi 1968");
    ASSERT_TRUE(controller().library()->byId(imported).has_value());
    EXPECT_EQ(controller().library()->byId(imported)->displayName, "Amp do pacote");
    EXPECT_EQ(controller().allItems().size(), 3u);
    EXPECT_EQ(opener->calls, 1);
    EXPECT_EQ(keptStates()->currentWidget()->objectName(), QStringLiteral("toneLibraryBody"));
}

TEST_F(ToneLibraryKeptTest, ThePageShowsTheOpeningAndItsProgressUntilTheListReplacesIt) {
    writeLibrary({pageItem(ToneFileKind::nam, "Plexi"), pageItem(ToneFileKind::impulseResponse, "V30")});
    keepLibrary(/*held=*/true);
    showKeptPage();
    testing::spinEventLoop();
    ASSERT_EQ(opener->calls, 1);
    ASSERT_TRUE(opener->pending);
    EXPECT_TRUE(controller().opening());
    EXPECT_EQ(keptStates()->currentWidget(), keptOpening());
    bool titled = false;
    for (QLabel* label : keptOpening()->findChildren<QLabel*>())
        titled = titled || (label->isVisible() && label->text() == QStringLiteral("Abrindo a biblioteca…"));
    EXPECT_TRUE(titled);
    QProgressBar* bar = keptBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->maximum(), 0);  // how far is not known yet

    opener->progress(500, 2000);
    EXPECT_EQ(bar->maximum(), 2000);
    EXPECT_EQ(bar->value(), 500);
    const auto* count = keptOpening()->findChild<QLabel*>(QStringLiteral("toneOpeningCount"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), QStringLiteral("25% lido"));
    // Read as a screen reader reads it: a progress bar with its name and value.
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), QAccessible::ProgressBar);
    EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Abrindo a biblioteca"));
    ASSERT_NE(read->valueInterface(), nullptr);
    EXPECT_EQ(read->valueInterface()->currentValue().toInt(), 500);

    auto library = openedAhead();
    ASSERT_TRUE(library);
    std::exchange(opener->pending, {})(ToneResult<std::shared_ptr<ToneLibrary>>::success(library));
    testing::spinEventLoop();
    EXPECT_FALSE(controller().opening());
    EXPECT_EQ(keptStates()->currentWidget()->objectName(), QStringLiteral("toneLibraryBody"));
    EXPECT_EQ(controller().allItems().size(), 2u);
    bool listed = false;
    for (QListView* list : page->view()->findChildren<QListView*>())
        listed = listed || (list->isVisible() && list->model() && list->model()->rowCount() == 2);
    EXPECT_TRUE(listed);
}

TEST_F(ToneLibraryKeptTest, AFailedOpeningShowsItsErrorAndTheNextPageTriesAgain) {
    writeLibrary({pageItem(ToneFileKind::nam, "Plexi")});
    keepLibrary(/*held=*/true);
    showKeptPage();
    ASSERT_TRUE(opener->pending);
    std::exchange(opener->pending, {})(ToneResult<std::shared_ptr<ToneLibrary>>::failure(
        std::make_exception_ptr(ToneLibraryBusyException())));
    testing::spinEventLoop();
    ASSERT_TRUE(controller().openError().has_value());
    EXPECT_EQ(*controller().openError(), QString::fromUtf8(ToneLibraryBusyException::kText));
    const auto* error = page->view()->findChild<QLabel*>(QStringLiteral("toneOpenError"));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());

    page.reset();
    testing::spinEventLoop();
    showKeptPage();
    EXPECT_EQ(opener->calls, 2);
    ASSERT_TRUE(opener->pending);
    auto library = openedAhead();
    ASSERT_TRUE(library);
    std::exchange(opener->pending, {})(ToneResult<std::shared_ptr<ToneLibrary>>::success(library));
    testing::spinEventLoop();
    EXPECT_FALSE(controller().openError().has_value());
    EXPECT_EQ(controller().allItems().size(), 1u);
}

}  // namespace
}  // namespace tavrix
